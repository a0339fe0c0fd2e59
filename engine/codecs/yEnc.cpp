// yEnc: the mix-in of the yEnc decoders, with a post's CRC values and the keyword-line parser.
#include "yEnc.h"

#include "VekFileSystem.h"

namespace {

constexpr const char* kSpace = " \t\r\n\v\f";

std::string trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos)
        return {};
    // The length runs from the first to the last non-space character inclusive: "  ab " gives
    // first 2, last 3, so "ab".
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string fileName(const std::string& value)
{
    std::string name = trim(value);
    // Quotes are dropped only when they enclose the whole value, so "\"a b\"" becomes "a b" while
    // a single leading quote stays.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = trim(name.substr(1, name.size() - 2));
    return Vek::sanitiseFileName(name);
}

} // namespace

std::map<std::string, std::string> yEnc::parse(const std::string& line)
{
    std::map<std::string, std::string> keys;
    std::size_t pos = 0;
    // A line with a keyword but no space after it has no keys and gives an empty map.
    if (!line.empty() && line.front() == '=') {
        // The keyword itself, such as "=ybegin".
        pos = line.find(' ');
        if (pos == std::string::npos)
            return keys;
        ++pos;
    }
    while (pos < line.size()) {
        const std::size_t equals = line.find('=', pos);
        const std::string key = lower(trim(line.substr(pos, equals - pos)));
        // With no "=" left, the key is the rest of the line and gets an empty value.
        if (equals == std::string::npos) {
            if (!key.empty())
                keys.emplace(key, std::string());
            break;
        }
        // Parsing stops at "name", so any keys after it on the line are never read.
        if (key == "name") {
            keys["name"] = fileName(line.substr(equals + 1));
            break;
        }
        // With no space after the value, substr takes the rest of the line and the loop then ends.
        const std::size_t space = line.find(' ', equals + 1);
        if (!key.empty())
            keys.emplace(key, line.substr(equals + 1, space - (equals + 1)));
        if (space == std::string::npos)
            break;
        pos = space + 1;
    }
    return keys;
}
