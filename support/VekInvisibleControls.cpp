// Characters that act on text without being seen: found once for names on disk and names shown.
#include "VekInvisibleControls.h"

namespace Vek {

std::size_t invisibleControlAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) {
        // A byte past the end reads as 0. That matches none of the ranges below, so a sequence cut
        // off by the end of text gives 0.
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    const unsigned first = byte(0);
    if (first == 0xC2)
        return byte(1) >= 0x80 && byte(1) <= 0x9F ? 2 : 0;
    if (first == 0xD8)
        return byte(1) == 0x9C ? 2 : 0;
    if (first != 0xE2)
        return 0;
    const unsigned second = byte(1);
    const unsigned third = byte(2);
    if (second == 0x80)
        return third == 0x8E || third == 0x8F || (third >= 0xA8 && third <= 0xAE) ? 3 : 0;
    if (second == 0x81)
        return third >= 0xA6 && third <= 0xA9 ? 3 : 0;
    return 0;
}

unsigned invisibleControlCode(std::string_view text, std::size_t at, std::size_t size)
{
    // Nothing here checks bounds: size must be a length returned by invisibleControlAt for the
    // same position. Any size other than 2 is read as 3.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(text[at + i])); };
    // This is standard UTF-8 decoding. For example, E2 80 AE gives (2 << 12) | (0 << 6) | 0x2E =
    // 0x202E.
    return size == 2 ? ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu)
                     : ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
}

} // namespace Vek
