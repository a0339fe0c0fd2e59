// Split posts waiting for parts: the line of each stored part, and the stores of a folder read
// for a listing.
#include "WaitingPosts.h"

#include "SegmentIndex.h"
#include "SegmentedDecoder.h"
#include "StringTable.h"
#include "VekCatalogue.h"
#include "VekDescriptor.h"
#include "VekError.h"
#include "VekFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder of a post's store is named after it with this ending.
constexpr std::string_view kStoreSuffix = ".parts";

// Ranges are inclusive pairs; a pair whose ends match is shown as one number, so {4,4} gives "4"
// and {3,40} gives "3-40".
std::string rangeText(const std::pair<std::uint32_t, std::uint32_t>& range)
{
    return range.first == range.second ? std::to_string(range.first)
                                       : std::to_string(range.first) + "-" + std::to_string(range.second);
}

// Sums the inclusive widths of the ranges: {3,5} and {9,9} count 3 + 1 = 4 parts.
std::uint32_t countOf(const PartRanges& ranges)
{
    std::uint32_t count = 0;
    for (const auto& range : ranges)
        count += range.second - range.first + 1;
    return count;
}

// "3, 5", or that none are missing (so far, while the total is not known).
std::string missingText(const PartRanges& missing, std::uint32_t count, std::uint32_t total)
{
    // An empty list reads as "none missing" only when the total is known; with total 0 more parts
    // may still turn out to be missing.
    const std::string text = partRangesText(missing, count);
    return text.empty() ? stringText(total != 0 ? kNoneMissingText : kNoneMissingYetText) : text;
}

} // namespace

std::string partRangesText(const PartRanges& ranges, std::uint32_t count)
{
    std::string text;
    for (const auto& range : ranges)
        text += (text.empty() ? "" : ", ") + rangeText(range);
    const std::uint32_t shown = countOf(ranges);
    // The suffix counts the parts left out of the ranges given: ranges {3,5} with count 10 show 3,
    // so the text adds 7 more. A count of 0, as storedPartLine passes, never adds it.
    if (count > shown)
        text = Vek::formatString(stringText(kMoreMissingText), {text, static_cast<long long>(count - shown)});
    return text;
}

std::string storedPartLine(const Coder::Interface::StoredPart& stored)
{
    // The plural text is chosen by the number of parts, not ranges: the single range {2,3} is two
    // parts.
    const bool several = countOf(stored.parts) > 1;
    const std::string missing = missingText(stored.missing, stored.missingCount, stored.total);
    const std::string parts = partRangesText(stored.parts, 0);
    // A total of 0 means it is not known yet, so these texts take no total argument.
    if (stored.total == 0)
        return Vek::formatString(stringText(several ? kStoredPartsNoTotalText : kStoredPartNoTotalText),
                                 {parts, stored.post, missing});
    return Vek::formatString(stringText(several ? kStoredPartsText : kStoredPartText),
                             {parts, std::to_string(stored.total), stored.post, missing});
}

std::optional<WaitingPost> readWaitingPost(const std::string& store)
{
    // Never through a link: a store is a folder the decoders made.
    const Vek::Descriptor folder(::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        const int error = errno;
        // No folder at this path, a file in its place, or a link refused by O_NOFOLLOW all mean no
        // store here and give no post; any other failure throws.
        if (error == ENOENT || error == ENOTDIR || error == ELOOP)
            return std::nullopt;
        VEK_THROW(Vek::OSError, error, store);
    }
    // Read without the lock: a listing must not wait for a run, and the index is replaced whole
    // or changed an entry at a time.
    SegmentIndex index;
    // An index that is absent or fails to read gives no post, as for a removal stopped at its end.
    if (!index.read(folder.get(), SegmentedDecoder::kMaxSegments))
        return std::nullopt;
    WaitingPost post;
    // The name comes from the index on disk, so it is sanitised before it is shown.
    post.post = Vek::sanitiseFileName(index.joinedName);
    post.store = store;
    post.total = index.total;
    post.stored = static_cast<std::uint32_t>(index.receivedCount());
    // At most kShownMissingRanges ranges are kept, while the returned count covers every missing
    // part; partRangesText turns the difference into its "more" suffix.
    post.missingCount = index.missing(post.missing, SegmentIndex::kShownMissingRanges);
    return post;
}

std::vector<WaitingPost> waitingPosts(const std::string& folder, std::vector<std::string>& unreadable)
{
    std::vector<std::string> entries = Vek::listDirectory(folder);
    // Sorting the paths orders the listing by store name, whatever order the folder lists its
    // entries in.
    std::sort(entries.begin(), entries.end());
    std::vector<WaitingPost> posts;
    for (const std::string& entry : entries) {
        const std::string name = Vek::splitPath(entry).name;
        struct stat status{};
        // lstat, so that a link named like a store is skipped rather than followed.
        if (!name.ends_with(kStoreSuffix) || ::lstat(entry.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            continue;
        // A store that cannot be read becomes one warning line, and the listing goes on with the
        // rest.
        try {
            if (std::optional<WaitingPost> post = readWaitingPost(entry))
                posts.push_back(std::move(*post));
        } catch (const Vek::Error& error) {
            unreadable.push_back(Vek::formatString(stringText(kUnreadableStoreText), {entry, error.what()}));
        }
    }
    return posts;
}

std::string waitingPostLine(const WaitingPost& post, const std::string& shownName)
{
    const std::string missing = missingText(post.missing, post.missingCount, post.total);
    if (post.total == 0)
        return Vek::formatString(stringText(kWaitingPostNoTotalText),
                                 {shownName, static_cast<long long>(post.stored), missing});
    return Vek::formatString(stringText(kWaitingPostText), {shownName, static_cast<long long>(post.stored),
                                                            static_cast<long long>(post.total), missing});
}
