// MIMEHeaderWords: the text of header fields and parameters as mailers encode it, read as UTF-8.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class MIMEHeaderWords {
public:
    // Text with encoded words ("=?charset?B?...?=", "=?charset?Q?...?=") decoded into UTF-8:
    // the white space between two encoded words is dropped; adjacent words of one charset are
    // joined before conversion, so that a character split between them comes out whole; a
    // malformed word stays as it stands. Words glued to other text are read too, as mailers
    // write them in file names. Text outside words that is not UTF-8 is read as Windows-1252.
    // Line breaks and NULs that words decode to become spaces: header text is one line.
    static std::string decode(std::string_view text);

    // Parameters of one field in the order written (lower-case names, values without their
    // quotes). Puts every parameter's value under its name: the first plain "name=" value,
    // replaced by the value of "name*0=", "name*1*=" ... sections (joined by number, the first
    // of a number winning) or of "name*=" when there are such, in UTF-8 from the charset that
    // "name*0*=" or "name*=" names; the names of those are added to extended.
    static void joinParameters(const std::vector<std::pair<std::string, std::string>>& written,
                               std::map<std::string, std::string>& values, std::set<std::string>& extended);
};
