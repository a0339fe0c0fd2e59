// MIMEHeaderWords: the text of header fields and parameters as mailers encode it, read as UTF-8.
#include "MIMEHeaderWords.h"

#include "CharsetConverter.h"
#include "VekText.h"

#include <cctype>

namespace {

struct Word {
    // Lower case, without a "*language".
    std::string charset;
    char encoding;
    std::string_view text;
    // Just after the closing "?=".
    std::size_t end;
};

// A charset name longer than this is no name.
constexpr std::size_t kCharsetLimit = 64;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// "=?charset?B?text?=" at text[at] ("=?" is there). The text runs to the next "?", which must
// close the word; spaces in it are taken, as some mailers leave them.
bool parseWord(std::string_view text, std::size_t at, Word& word)
{
    const std::size_t begin = at + 2;
    const std::size_t charsetEnd = text.find('?', begin);
    if (charsetEnd == std::string_view::npos || charsetEnd == begin || charsetEnd - begin > kCharsetLimit)
        return false;
    for (std::size_t i = begin; i < charsetEnd; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= ' ' || c >= 0x7F)
            return false;
    }
    if (charsetEnd + 2 >= text.size() || text[charsetEnd + 2] != '?')
        return false;
    const char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(text[charsetEnd + 1])));
    if (encoding != 'B' && encoding != 'Q')
        return false;
    const std::size_t textBegin = charsetEnd + 3;
    const std::size_t textEnd = text.find('?', textBegin);
    if (textEnd == std::string_view::npos || textEnd + 1 >= text.size() || text[textEnd + 1] != '=')
        return false;
    const std::string charset(text.substr(begin, charsetEnd - begin));
    word.charset = Vek::toLower(charset.substr(0, charset.find('*')));
    word.encoding = encoding;
    word.text = text.substr(textBegin, textEnd - textBegin);
    word.end = textEnd + 2;
    return true;
}

// Padding may be missing or one too many; any other character makes the word malformed.
bool decodeB(std::string_view text, std::string& bytes)
{
    unsigned value = 0;
    int bits = 0;
    bool padded = false;
    for (char c : text) {
        if (c == ' ' || c == '\t')
            continue;
        if (c == '=') {
            padded = true;
            continue;
        }
        const int v = base64Value(c);
        if (v < 0 || padded)
            return false;
        value = (value << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return true;
}

// An "=" or "=X" at the end of a word may be finished by the next word of the run: it is left
// in carry, prefixed to that word.
void decodeQ(std::string_view text, std::string& carry, std::string& bytes)
{
    std::string joined;
    if (!carry.empty()) {
        joined = carry;
        joined.append(text);
        text = joined;
        carry.clear();
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            bytes += ' ';
        } else if (c != '=') {
            bytes += c;
        } else if (i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else if (i + 1 == text.size() || (i + 2 == text.size() && hexValue(text[i + 1]) >= 0)) {
            carry.assign(text.substr(i));
            return;
        } else {
            bytes += '=';
        }
    }
}

// Header text is one line: a decoded line break or NUL would end it, or cut a file name.
void flatten(std::string& text)
{
    for (char& c : text) {
        if (c == '\0' || c == '\r' || c == '\n')
            c = ' ';
    }
}

std::string textOf(const std::string& bytes, const std::string& charset)
{
    std::string text;
    if (!CharsetConverter::toUTF8(bytes, charset, text))
        text = CharsetConverter::guessedToUTF8(bytes);
    flatten(text);
    return text;
}

std::string percentDecoded(std::string_view value)
{
    std::string bytes;
    bytes.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size() && hexValue(value[i + 1]) >= 0 && hexValue(value[i + 2]) >= 0) {
            bytes += static_cast<char>(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2]));
            i += 2;
        } else {
            bytes += value[i];
        }
    }
    return bytes;
}

// "charset'language'text": splits off the charset; without both quotes the whole value is text.
std::string_view splitCharset(std::string_view value, std::string& charset)
{
    const std::size_t first = value.find('\'');
    const std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
    if (second == std::string_view::npos)
        return value;
    charset = std::string(value.substr(0, first));
    return value.substr(second + 1);
}

// The section number of "name*N" or "name*N*"; false for anything else ("01", "x", "1**").
bool sectionNumber(std::string_view rest, unsigned& number, bool& encoded)
{
    encoded = !rest.empty() && rest.back() == '*';
    if (encoded)
        rest.remove_suffix(1);
    if (rest.empty() || rest.size() > 4 || (rest.size() > 1 && rest.front() == '0'))
        return false;
    number = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

} // namespace

std::string MIMEHeaderWords::decode(std::string_view text)
{
    if (text.find("=?") == std::string_view::npos)
        return CharsetConverter::guessedToUTF8(text);
    std::string out;
    // Text since the last word, and the white space after it, which a following word drops.
    std::string plain;
    std::string space;
    // The bytes of the run of adjacent words of one charset, converted together.
    std::string pending;
    std::string pendingCharset;
    std::string carry;
    bool afterWord = false;
    const auto flushWords = [&] {
        pending += carry;
        carry.clear();
        if (!pending.empty())
            out += textOf(pending, pendingCharset);
        pending.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        Word word;
        std::string bytes;
        if (text[i] == '=' && i + 1 < text.size() && text[i + 1] == '?' && parseWord(text, i, word) &&
            (word.encoding == 'Q' || decodeB(word.text, bytes))) {
            if (!afterWord) {
                out += CharsetConverter::guessedToUTF8(plain);
                plain.clear();
            }
            space.clear();
            if (!afterWord || word.charset != pendingCharset)
                flushWords();
            if (word.encoding == 'Q') {
                decodeQ(word.text, carry, bytes);
            } else {
                pending += carry;
                carry.clear();
            }
            pending += bytes;
            pendingCharset = word.charset;
            afterWord = true;
            i = word.end;
            continue;
        }
        const char c = text[i++];
        if (afterWord && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            space += c;
            continue;
        }
        if (afterWord) {
            flushWords();
            out += space;
            space.clear();
            afterWord = false;
        }
        plain += c;
    }
    flushWords();
    out += space;
    out += CharsetConverter::guessedToUTF8(plain);
    return out;
}

void MIMEHeaderWords::joinParameters(const std::vector<std::pair<std::string, std::string>>& written,
                                     std::map<std::string, std::string>& values, std::set<std::string>& extended)
{
    // name*N and name*N*: by number, the first of a number winning.
    std::map<std::string, std::map<unsigned, std::pair<bool, std::string>>> sections;
    std::map<std::string, std::string> whole;
    for (const auto& [name, value] : written) {
        const std::size_t star = name.find('*');
        if (star == std::string::npos) {
            values.emplace(name, value);
            continue;
        }
        const std::string base = name.substr(0, star);
        const std::string_view rest = std::string_view(name).substr(star + 1);
        unsigned number;
        bool encoded;
        if (rest.empty())
            whole.emplace(base, value);
        else if (sectionNumber(rest, number, encoded))
            sections[base].emplace(number, std::make_pair(encoded, value));
    }
    for (const auto& [base, parts] : sections) {
        // In the order of their numbers, as parameters may be reordered in transit; a missing
        // section loses its own text only.
        std::string charset;
        std::string bytes;
        for (const auto& [number, part] : parts) {
            const auto& [encoded, value] = part;
            if (!encoded)
                bytes += value;
            else if (number == 0)
                bytes += percentDecoded(splitCharset(value, charset));
            else
                bytes += percentDecoded(value);
        }
        // The bytes of all sections are converted at once: a character may straddle two.
        values[base] = textOf(bytes, charset);
        extended.insert(base);
    }
    for (const auto& [base, value] : whole) {
        std::string charset;
        values[base] = textOf(percentDecoded(splitCharset(value, charset)), charset);
        extended.insert(base);
    }
}
