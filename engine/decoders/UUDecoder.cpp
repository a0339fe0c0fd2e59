// Decodes one UUencoded file: the begin line, the body and the end line.
#include "UUDecoder.h"

#include "UUstreambuf.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekIncompleteFiles.h"
#include "VekStreams.h"
#include "Vekfilebuf.h"
#include "Vekrewindstreambuf.h"

#include <algorithm>

namespace {

// Begin lines and body lines are read with this limit; longer ones are not UU.
constexpr std::size_t kLineLimit = 1024;

struct BeginLine {
    std::string keyword;
    std::string mode;
    std::string name;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// "begin", the mode and the rest of the line, without the blanks around it.
BeginLine parseBeginLine(const std::string& line)
{
    BeginLine parts;
    std::size_t i = 0;
    auto word = [&] {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        return line.substr(start, i - start);
    };
    parts.keyword = word();
    parts.mode = word();
    while (i < line.size() && isBlank(line[i]))
        ++i;
    std::size_t end = line.size();
    while (end > i && isBlank(line[end - 1]))
        --end;
    parts.name = line.substr(i, end - i);
    return parts;
}

} // namespace

bool UUDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    std::string line;
    Vek::getline(input, line, kLineLimit);
    // Most lines of a damaged mail come here: the keyword is looked for before anything is cut.
    std::size_t start = 0;
    while (start < line.size() && isBlank(line[start]))
        ++start;
    if (line.compare(start, 5, "begin") != 0 || (start + 5 < line.size() && !isBlank(line[start + 5])))
        return false;
    std::string name;
    if (!beginLineName(line, name))
        return false;
    Vek::getline(input, line, kLineLimit);
    return UUstreambuf::isBodyLine(line);
}

bool UUDecoder::beginLineName(const std::string& line, std::string& name)
{
    const BeginLine begin = parseBeginLine(line);
    if (begin.keyword != "begin" || begin.mode.empty() || begin.name.empty() ||
        !std::all_of(begin.mode.begin(), begin.mode.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    name = begin.name;
    return true;
}

void UUDecoder::decode()
{
    std::string line;
    Vek::getline(*source, line, kLineLimit);
    const std::string path = Vek::reserveUniquePath(Vek::sanitiseFileName(parseBeginLine(line).name));
    bool cut = false;
    {
        UUstreambuf body(source);
        try {
            Vek::writeFile(body, path);
        } catch (const Vek::InternalError& error) {
            // An input cut short still gave what it holds: the file stays, with a warning.
            if (error.key() != "prematureeoferror")
                throw;
            Vek::keepIncompleteFile(path);
            cut = true;
        }
    }
    // The end keyword; without it the file may lack its last lines. What follows, if anything
    // else, is the next object's.
    Vek::skipWhiteSpace(*source);
    const bool ended = !cut && Vek::nextStartsWith(*source, "end");
    if (ended)
        Vek::readWord(*source, kLineLimit);
    reportFile(path, "", true);
    if (!ended)
        warning(Vek::formatText("incompletewarning", {decodedName}));
}
