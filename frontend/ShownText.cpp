// How names and log lines are shown to a person: control characters made visible.
#include "ShownText.h"

#include <algorithm>

std::string shownText(std::string_view text)
{
    const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    if (std::none_of(text.begin(), text.end(), isControl))
        return std::string(text);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size() + 8);
    for (const char c : text) {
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
