// Small text helpers shared by the decoders of mail headers.
#pragma once

#include <cctype>
#include <string>

namespace Vek {

// ASCII lower case, whatever the locale.
inline std::string toLower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Without white space (space, tab, CR, LF, VT, FF) at either end.
inline std::string trim(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace Vek
