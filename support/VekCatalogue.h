// The message catalogue: message keys to string ids, and printf-style formatting of their texts.
#pragma once

#include <initializer_list>
#include <locale.h>
#include <string>
#include <variant>

namespace Vek {

// Formatted messages have room for this many characters; longer ones are cut.
inline constexpr std::size_t kMessageLimit = 1023;

// One value for a placeholder: a number for %d, a text for %s.
class FormatArg {
public:
    FormatArg(int value) : value_(static_cast<long long>(value)) {}
    FormatArg(long long value) : value_(value) {}
    FormatArg(const char* value) : value_(std::string(value ? value : "")) {}
    FormatArg(std::string value) : value_(std::move(value)) {}

    long long number() const;
    std::string text() const;

private:
    std::variant<long long, std::string> value_;
};

// Where the texts of string ids come from; the front end installs its string table.
using TextSource = std::string (*)(int id);
void setTextSource(TextSource source);

// A key that is already present keeps its first id.
void addMessage(const std::string& key, int id);
// The id of a key, or -1.
int messageId(const std::string& key);
// The text of a string id (at most kMessageLimit characters); -1 or a missing text gives "".
std::string loadText(int id);
// The text of a key, or the key itself when it has no entry.
std::string messageText(const std::string& key);

// Fills a printf-style format (%d, %s and their flags) with the values; placeholders without
// a value read as 0 or empty, so a text never reads past its values. Cut to kMessageLimit.
std::string formatString(const std::string& format, std::initializer_list<FormatArg> values);
// formatString of messageText(key); when that yields nothing, the unformatted text.
std::string formatText(const std::string& key, std::initializer_list<FormatArg> values);

// The system's text for an error number without its trailing NUL, CR, LF, "." and "_"; in the
// language of the locale set below, or of the process's locale when none is set.
std::string systemErrorText(int code);
// The locale (messages and character set) whose language the system's error texts are taken
// in, so that they match the texts around them; (locale_t)0 for the process's own. Not owned;
// it must outlive every call of systemErrorText.
void setSystemTextLocale(locale_t locale);

} // namespace Vek
