// One segment of a UU file split over several mails: its decoded bytes go into the store.
#include "SegmentedUUDecoder.h"

#include "UUstreambuf.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekStreams.h"
#include "Vekfilebuf.h"
#include "Vekrewindstreambuf.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sstream>

namespace {

constexpr std::size_t kLineLimit = 1024;

// The rest of a begin line after "begin", the mode and the blanks that follow it.
std::string declaredName(const std::string& line)
{
    std::size_t i = 0;
    for (int word = 0; word < 2; ++word) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
    }
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    std::size_t end = line.size();
    while (end > i && std::isspace(static_cast<unsigned char>(line[end - 1])))
        --end;
    return line.substr(i, end - i);
}

} // namespace

SegmentedUUDecoder::SegmentedUUDecoder(Decoder& parent, std::streambuf* input, const std::string& subject)
    : SegmentedDecoder(parent, input, subject)
{
}

bool SegmentedUUDecoder::isBeginLine(const std::string& line)
{
    std::istringstream words(line);
    std::string begin, mode, name;
    if (!(words >> begin >> mode >> name))
        return false;
    return begin == "begin" &&
           std::all_of(mode.begin(), mode.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool SegmentedUUDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    Vek::skipWhiteSpace(input);
    std::string l1, l2, l3;
    Vek::getline(input, l1, kLineLimit);
    Vek::getline(input, l2, kLineLimit);
    Vek::getline(input, l3, kLineLimit);
    // A gateway's junk or empty line after the begin line is skipped by the stream, as in a whole file.
    return (isBeginLine(l1) && (UUstreambuf::isBodyLine(l2) || UUstreambuf::isBodyLine(l3))) ||
           (isBeginLine(l2) && UUstreambuf::isBodyLine(l3)) || UUstreambuf::isBodyLine(l1) ||
           UUstreambuf::isBodyLine(l2);
}

void SegmentedUUDecoder::decodeSegment()
{
    if (!loadIndex()) {
        skipSegment(*source);
        return;
    }
    Vek::skipWhiteSpace(*source);
    // Look at the first two lines, then read them again up to where the body starts.
    Vek::rewindstreambuf lines(source);
    std::string first, second;
    Vek::getline(lines, first, kLineLimit);
    Vek::getline(lines, second, kLineLimit);
    int skip = 0;
    std::string name;
    if (isBeginLine(first)) {
        skip = 1;
        name = declaredName(first);
    } else if (!UUstreambuf::isBodyLine(first)) {
        // One stray line before the begin or body line is dropped.
        skip = isBeginLine(second) ? 2 : 1;
        if (skip == 2)
            name = declaredName(second);
    }
    lines.stopRecording();
    std::string skipped;
    for (int i = 0; i < skip; ++i)
        Vek::getline(lines, skipped, kLineLimit);
    if (!name.empty())
        joinedPath = Vek::uniquePath(Vek::sanitiseFileName(name));

    SegmentFile file(storeFd());
    std::uint64_t damaged = 0;
    {
        UUstreambuf body(&lines);
        body.stopAtEmptyLine();
        copySegment(file.buffer(), body);
        damaged = body.skippedLines();
    }
    file.commit(segmentName(part - 1));
    // Lines a gateway spoiled are skipped as in a whole file, and said.
    if (damaged != 0)
        warning(Vek::formatText("uuskippedlineswarning", {postName(), std::to_string(damaged)}));
    // The last segment's end line goes with it, not into the text of its mail.
    Vek::skipWhiteSpace(lines);
    if (Vek::nextStartsWith(lines, "end\n") || Vek::nextStartsWith(lines, "end\r"))
        Vek::readWord(lines, 3);
    saveIndex();
    joinIfComplete();
}
