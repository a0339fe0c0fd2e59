// Vek::AppleDouble: the byte layout of AppleSingle and AppleDouble entries.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Vek {

// The first 16 bytes of a Finder information entry.
struct FinderInfo {
    std::array<char, 4> type{};
    std::array<char, 4> creator{};
    std::uint16_t flags = 0;
    // Vertical half in the high 16 bits, horizontal in the low ones.
    std::uint32_t location = 0;
    std::uint16_t folder = 0;

    bool operator==(const FinderInfo&) const = default;
};

// The second 16 bytes of a Finder information entry.
struct ExtendedFinderInfo {
    std::uint16_t iconId = 0;
    std::array<std::uint16_t, 3> reserved{};
    std::uint8_t script = 0;
    std::uint8_t flags = 0;
    std::uint16_t commentId = 0;
    std::uint32_t putAwayFolder = 0;

    bool operator==(const ExtendedFinderInfo&) const = default;
};

// Entry ids, the fixed offsets of a companion written here, big-endian fields and the Finder
// information entry, for the Macintosh file that reads and writes them.
class AppleDouble {
public:
    static constexpr std::uint32_t kAppleSingleMagic = 0x00051600;
    static constexpr std::uint32_t kAppleDoubleMagic = 0x00051607;
    static constexpr std::uint32_t kVersion = 0x00020000;

    static constexpr std::uint32_t kDataFork = 1;
    static constexpr std::uint32_t kResourceFork = 2;
    static constexpr std::uint32_t kRealName = 3;
    static constexpr std::uint32_t kComment = 4;
    static constexpr std::uint32_t kDates = 8;
    static constexpr std::uint32_t kFinderInfo = 9;

    static constexpr std::uint64_t kHeaderSize = 26;
    static constexpr std::uint64_t kDescriptorSize = 12;
    static constexpr std::uint32_t kFinderOffset = 50;
    static constexpr std::uint32_t kFinderSize = 32;
    static constexpr std::uint32_t kResourceOffset = 82;
    // Where the entry count and the length of the resource fork descriptor stand in a companion.
    static constexpr std::uint32_t kCountOffset = 24;
    static constexpr std::uint32_t kResourceLengthOffset = 46;

    static void put16(std::string& out, std::uint16_t value);
    static void put32(std::string& out, std::uint32_t value);
    // The big-endian number of size bytes at at.
    static std::uint32_t get(const std::string& bytes, std::size_t at, std::size_t size);
    // The magic, the version, the filler and the two descriptors of a companion written here.
    static std::string companionHeader(std::uint32_t resourceLength);
    // The 32 bytes of a Finder information entry.
    static std::string finderInfoBytes(const FinderInfo& info, const ExtendedFinderInfo& extended);
    // Field by field, as far as bytes reach; the fields it does not reach stay as they were.
    static void readFinderInfo(const std::string& bytes, FinderInfo& info, ExtendedFinderInfo& extended);
};

} // namespace Vek
