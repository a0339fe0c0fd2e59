// Split posts waiting for parts: the line of each stored part, and the stores of a folder read
// for a listing.
#pragma once

#include "Coder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using PartRanges = Coder::Interface::PartRanges;

// "3-40, 45", and "and 12 more" after the ranges given when count says there are more parts.
std::string partRangesText(const PartRanges& ranges, std::uint32_t count);

// "-> Stored part 2 of 5 of "x.7z"; missing: 3, 5", in the language of the texts.
std::string storedPartLine(const Coder::Interface::StoredPart& stored);

// What a store's index says of its post.
struct WaitingPost {
    // The joined file's name.
    std::string post;
    // The store folder's path as found.
    std::string store;
    // 0 while the total is not known.
    std::uint32_t total = 0;
    std::uint32_t stored = 0;
    PartRanges missing;
    std::uint32_t missingCount = 0;
};

// The post of a store folder; none when there is no such folder or it holds no index (a removal
// stopped at its end). Vek::Error when it cannot be read.
std::optional<WaitingPost> readWaitingPost(const std::string& store);

// The posts waiting in the stores directly inside a folder, by store name; each store that
// cannot be read gives its warning line in unreadable. Vek::Error when the folder cannot be listed.
std::vector<WaitingPost> waitingPosts(const std::string& folder, std::vector<std::string>& unreadable);

// ""x.7z": parts stored: 2 of 5; missing: 1, 3-5", the post shown under the name given.
std::string waitingPostLine(const WaitingPost& post, const std::string& shownName);
