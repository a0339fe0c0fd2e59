// The message catalogue and its formatting.
#include "VekCatalogue.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

namespace Vek {

namespace {

// A function-local static exists from its first use, even when that use comes from another static
// initializer.
std::map<std::string, int>& catalogue()
{
    static std::map<std::string, int> map;
    return map;
}

TextSource gTextSource = nullptr;
std::atomic<locale_t> gSystemTextLocale{nullptr};

// Cuts at most kMessageLimit bytes without splitting a UTF-8 sequence.
void cutToLimit(std::string& text)
{
    if (text.size() <= kMessageLimit)
        return;
    std::size_t end = kMessageLimit;
    // If the byte at the cut is a UTF-8 continuation byte, step back to its lead byte and cut
    // before it; with text[1023] a continuation and text[1022] a lead, end becomes 1022.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

template <class Value>
std::string printed(const std::string& conversionText, Value value)
{
    // A null buffer only measures. A negative result (an error) or zero output gives "", and the
    // second call gets size + 1 bytes for snprintf's NUL, which is then trimmed.
    const int size = std::snprintf(nullptr, 0, conversionText.c_str(), value);
    if (size <= 0)
        return {};
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), conversionText.c_str(), value);
    text.resize(static_cast<std::size_t>(size));
    return text;
}

} // namespace

long long FormatArg::number() const
{
    if (const auto* n = std::get_if<long long>(&value_))
        return *n;
    return 0;
}

std::string FormatArg::text() const
{
    if (const auto* s = std::get_if<std::string>(&value_))
        return *s;
    return std::to_string(std::get<long long>(value_));
}

void setTextSource(TextSource source)
{
    gTextSource = source;
}

void addMessage(const std::string& key, int id)
{
    // emplace leaves an existing key's id untouched.
    catalogue().emplace(key, id);
}

int messageId(const std::string& key)
{
    const auto found = catalogue().find(key);
    return found == catalogue().end() ? -1 : found->second;
}

std::string loadText(int id)
{
    // Without an installed source every id reads as "".
    if (id == -1 || !gTextSource)
        return {};
    std::string text = gTextSource(id);
    cutToLimit(text);
    return text;
}

std::string messageText(const std::string& key)
{
    const int id = messageId(key);
    // An unknown key is its own text, but a known id whose text is missing gives "".
    return id == -1 ? key : loadText(id);
}

std::string formatString(const std::string& format, std::initializer_list<FormatArg> values)
{
    std::string out;
    auto next = values.begin();
    std::size_t i = 0;
    // Stops once the output passes the limit; the final cut trims the excess.
    while (i < format.size() && out.size() <= kMessageLimit) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        // A conversion: flags, width, precision and length, then the conversion letter.
        std::size_t j = i + 1;
        // The letters are consumed in order: flags, then width and precision digits and dots, then
        // length letters. A '*' width is not taken, so it becomes the conversion letter and falls
        // to the default case.
        while (j < format.size() && std::strchr("-+ #0", format[j]))
            ++j;
        while (j < format.size() && (std::isdigit(static_cast<unsigned char>(format[j])) || format[j] == '.'))
            ++j;
        while (j < format.size() && std::strchr("hlLqjzt", format[j]))
            ++j;
        // A conversion cut off by the end of the format is copied as it stands.
        if (j >= format.size()) {
            out.append(format, i, std::string::npos);
            break;
        }
        const char conversion = format[j];
        // "%%" consumes no value.
        if (conversion == '%') {
            out += '%';
            i = j + 1;
            continue;
        }
        // Rebuild the conversion without its length letters so the value's own type is used.
        std::string conversionText = format.substr(i, j - i);
        // "%5lu" becomes "%5", and "ll" is added back below, so every integer is printed as long
        // long.
        while (!conversionText.empty() && std::strchr("hlLqjzt", conversionText.back()))
            conversionText.pop_back();
        // Taken before the letter is checked, so an unknown conversion also uses up a value.
        const FormatArg* value = next != values.end() ? &*next++ : nullptr;
        std::string piece;
        switch (conversion) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'c': {
            const long long n = value ? value->number() : 0;
            piece = conversion == 'c' ? printed(conversionText + 'c', static_cast<int>(n))
                                      : printed(conversionText + "ll" + conversion, n);
            break;
        }
        case 's': {
            const std::string s = value ? value->text() : std::string();
            // An empty value between two spaces, or after the last one, takes one space with it:
            // "Format %s inconnu" reads "Format inconnu", not "Format  inconnu".
            if (s.empty() && conversionText == "%" && out.ends_with(' ') &&
                (j + 1 == format.size() || format[j + 1] == ' '))
                out.pop_back();
            // A bare %s is appended directly; only one with flags or a width goes through
            // snprintf.
            piece = conversionText == "%" ? s : printed(conversionText + 's', s.c_str());
            break;
        }
        default:
            // Not a conversion we know: keep the characters as they stand.
            out.append(format, i, j + 1 - i);
            i = j + 1;
            continue;
        }
        out += piece;
        i = j + 1;
    }
    cutToLimit(out);
    return out;
}

std::string formatText(const std::string& key, std::initializer_list<FormatArg> values)
{
    const std::string text = messageText(key);
    std::string out = formatString(text, values);
    // An empty result, such as a format made only of an empty %s, falls back to the raw text.
    if (out.empty()) {
        out = text;
        cutToLimit(out);
    }
    return out;
}

std::string systemErrorText(int code)
{
    char buffer[1024];
    const locale_t locale = gSystemTextLocale.load();
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = locale != nullptr ? strerror_l(code, locale) : strerror_r(code, buffer, sizeof buffer);
    // Trailing NUL, CR, LF, '.' and '_' are stripped one by one while more than one character
    // remains, so "Bad file.\n" gives "Bad file".
    std::string message = text ? text : "";
    while (message.size() > 1) {
        const char last = message.back();
        if (last == '\0' || last == '\r' || last == '\n' || last == '.' || last == '_')
            message.pop_back();
        else
            break;
    }
    return message;
}

void setSystemTextLocale(locale_t locale)
{
    gSystemTextLocale = locale;
}

} // namespace Vek
