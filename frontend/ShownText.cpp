// How names and log lines are shown to a person: control characters made visible.
#include "ShownText.h"

#include "VekInvisibleControls.h"

#include <algorithm>

std::string shownText(std::string_view text)
{
    const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    // The invisible controls of UTF-8 all begin with one of these.
    const auto mayHide = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == 0xC2 || byte == 0xD8 || byte == 0xE2;
    };
    if (std::none_of(text.begin(), text.end(), [&](char c) { return isControl(c) || mayHide(c); }))
        return std::string(text);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size() + 8);
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (const std::size_t size = Vek::invisibleControlAt(text, at)) {
            // The character's number, as "\\u202E".
            const unsigned code = Vek::invisibleControlCode(text, at, size);
            shown += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                shown += kDigits[(code >> shift) & 0x0F];
            at += size - 1;
            continue;
        }
        if (!isControl(c)) {
            shown += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        shown += "\\x";
        shown += kDigits[byte >> 4];
        shown += kDigits[byte & 0x0F];
    }
    return shown;
}
