// Small text helpers shared by the decoders of mail headers.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Vek {

// The decimal number at the start of text after leading blanks, saturating; 0 without digits.
inline std::uint64_t leadingNumber(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value > UINT64_MAX / 20 ? UINT64_MAX : value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    return value;
}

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

// trim without a copy.
inline std::string_view trimmed(std::string_view text)
{
    const auto isWhiteSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && isWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isWhiteSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Whether text, put in ASCII lower case, equals lower; no copy is made.
inline bool equalsLowerCase(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + ('a' - 'A')) : text[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

// Whether text holds a NUL or a byte above 127; 8 bytes at a time, as it is asked of every
// line of long texts.
inline bool hasNulOrHighByte(std::string_view text)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    std::size_t i = 0;
    for (; text.size() - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if ((((word - kOnes) & ~word) | word) & kHighs)
            return true;
    }
    for (; i < text.size(); ++i) {
        if (text[i] == '\0' || (static_cast<unsigned char>(text[i]) & 0x80))
            return true;
    }
    return false;
}

} // namespace Vek
