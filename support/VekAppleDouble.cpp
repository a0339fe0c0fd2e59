// Vek::AppleDouble: the byte layout of AppleSingle and AppleDouble entries.
#include "VekAppleDouble.h"

#include <algorithm>
#include <type_traits>

namespace Vek {

// Big-endian, high byte first: 0x1607 appends 0x16, then 0x07.
void AppleDouble::put16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

// Two put16 calls, high half first, so 0x00051607 becomes the bytes 00 05 16 07.
void AppleDouble::put32(std::string& out, std::uint32_t value)
{
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value));
}

// Each byte shifts the value left by 8 before it is OR'd in, so bytes 01 02 give 0x0102; no bounds
// are checked here, and readFinderInfo tests the range before each call.
std::uint32_t AppleDouble::get(const std::string& bytes, std::size_t at, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The layout adds up to the constants: magic, version and 16 filler bytes put the count at 24
// (kCountOffset); the 12-byte descriptors follow at 26 and 38, so the resource length lands at 46
// and the header ends at 50, where the 32-byte Finder entry starts, with the resource fork at 82.
std::string AppleDouble::companionHeader(std::uint32_t resourceLength)
{
    std::string out;
    put32(out, kAppleDoubleMagic);
    put32(out, kVersion);
    out.append(16, '\0');
    put16(out, 2);
    for (const std::uint32_t value : {kFinderInfo, kFinderOffset, kFinderSize, kResourceFork, kResourceOffset})
        put32(out, value);
    put32(out, resourceLength);
    return out;
}

void AppleDouble::readFinderInfo(const std::string& bytes, FinderInfo& info, ExtendedFinderInfo& extended)
{
    std::size_t at = 0;
    // A field that would run past bytes is left as it was, and at does not move.
    const auto field = [&](std::size_t size, auto& value) {
        if (at + size > bytes.size())
            return;
        value = static_cast<std::remove_reference_t<decltype(value)>>(get(bytes, at, size));
        at += size;
    };
    const auto code = [&](std::array<char, 4>& value) {
        if (at + 4 > bytes.size())
            return;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 4, value.begin());
        at += 4;
    };
    code(info.type);
    code(info.creator);
    field(2, info.flags);
    field(4, info.location);
    field(2, info.folder);
    field(2, extended.iconId);
    for (std::uint16_t& word : extended.reserved)
        field(2, word);
    field(1, extended.script);
    field(1, extended.flags);
    field(2, extended.commentId);
    field(4, extended.putAwayFolder);
}

// Same order as readFinderInfo: 16 bytes of FinderInfo (4+4+2+4+2) and 16 of ExtendedFinderInfo
// (2+6+1+1+2+4), 32 in all, matching kFinderSize.
std::string AppleDouble::finderInfoBytes(const FinderInfo& info, const ExtendedFinderInfo& extended)
{
    std::string out(info.type.begin(), info.type.end());
    out.append(info.creator.begin(), info.creator.end());
    put16(out, info.flags);
    put32(out, info.location);
    put16(out, info.folder);
    put16(out, extended.iconId);
    for (const std::uint16_t word : extended.reserved)
        put16(out, word);
    out += static_cast<char>(extended.script);
    out += static_cast<char>(extended.flags);
    put16(out, extended.commentId);
    put32(out, extended.putAwayFolder);
    return out;
}

} // namespace Vek
