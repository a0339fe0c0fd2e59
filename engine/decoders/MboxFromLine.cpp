// The "From " line that separates the mails of an mbox folder.
#include "MboxFromLine.h"

#include "MIMEBoundarybuf.h"
#include "VekStreams.h"

#include <array>
#include <cctype>
#include <string>

namespace {

bool isDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool isMonth(std::string_view word)
{
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (word.size() != 3)
        return false;
    for (const std::string_view month : kMonths) {
        bool same = true;
        for (std::size_t i = 0; i < 3; ++i)
            same = same && std::tolower(static_cast<unsigned char>(word[i])) ==
                               std::tolower(static_cast<unsigned char>(month[i]));
        if (same)
            return true;
    }
    return false;
}

// "10:00" or "10:00:00".
bool isTime(std::string_view word)
{
    const std::size_t hours = word.find(':');
    if (hours == 0 || hours > 2 || (word.size() != hours + 3 && word.size() != hours + 6))
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const bool colon = i == hours || i == hours + 3;
        if (colon ? word[i] != ':' : !isDigit(word[i]))
            return false;
    }
    return true;
}

bool isYear(std::string_view word)
{
    if (word.size() != 4)
        return false;
    for (const char c : word) {
        if (!isDigit(c))
            return false;
    }
    return true;
}

} // namespace

bool isMboxFromLine(std::string_view line)
{
    constexpr std::string_view kFrom = "From ";
    if (!line.starts_with(kFrom))
        return false;
    // A line this long is some text, not a separator.
    if (line.size() > 1000)
        return false;
    std::string_view rest = line.substr(kFrom.size());
    // The sender is one word ("-" or "MAILER-DAEMON" when unknown).
    const std::size_t senderEnd = rest.find(' ');
    if (rest.empty() || rest.front() == ' ' || senderEnd == std::string_view::npos)
        return false;
    rest.remove_prefix(senderEnd);
    bool month = false;
    bool time = false;
    bool year = false;
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(" \t,");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const std::size_t end = rest.find_first_of(" \t,");
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(word.size());
        // The time and the year come after the month, in either order (asctime puts the year
        // last, RFC 822 dates before the time).
        if (!month && isMonth(word))
            month = true;
        else if (month && !time && isTime(word))
            time = true;
        else if (month && !year && isYear(word))
            year = true;
    }
    return month && time && year;
}

bool beginsMboxFolder(MIMEBoundarybuf& input)
{
    // A longer line is no "From " line; it is only looked at.
    constexpr std::size_t kLineLimit = 4096;
    std::string line;
    std::string ending;
    Vek::getline(input, line, kLineLimit, &ending);
    input.unread(line + ending);
    return isMboxFromLine(line);
}
