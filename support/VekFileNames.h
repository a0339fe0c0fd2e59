// File naming: pure string operations that make names safe as output paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vek {

struct PathParts {
    std::string directory; // "" when the path has no separator; "/" for a name in the root
    std::string name;
};

struct NameParts {
    std::string stem;
    std::string extension; // without its dot; "" when the name has none
};

// The longest name that sanitising and numbering give.
constexpr std::size_t kFileNameLimit = 80;
// The numbers the length rule of numbered names was made for; past them the digits count.
constexpr std::uint64_t kNumberedAttempts = 1000;

// "\" becomes "/"; a separator at the end goes unless the path is the root.
std::string normalisePath(const std::string& path);
std::string joinPath(const std::string& directory, const std::string& name);
// A name that is safe as one path component: never empty, ".", ".." or longer than 80.
std::string sanitiseFileName(const std::string& name);
std::string sanitiseDirectoryName(const std::string& name);
// Both keep names that end in ".parts" (any case) for the segment stores: such a name is numbered
// as a clash is ("x.parts-1"), so that nothing decoded lands in a store or is taken for one.
bool isStoreName(const std::string& name);
// The folder of a post's segment store: the name made legal, with ".parts" after it.
std::string storeDirectoryName(const std::string& name);
PathParts splitPath(const std::string& path);
// Only a "." that is not first and has fewer than 8 characters after it starts an extension.
NameParts splitExtension(const std::string& name);
std::string withSuffix(const std::string& path, const std::string& suffix);
// stem-N.ext, cut to the length rule: below kNumberedAttempts the stem keeps n / 10 fewer
// characters than the limit allows (names depend on it), past them the digits themselves count.
std::string numberedName(const NameParts& name, std::uint64_t n);

} // namespace Vek
