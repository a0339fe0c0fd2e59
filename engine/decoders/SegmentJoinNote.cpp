// The note of a join in a segment store.
#include "SegmentJoinNote.h"

#include "VekFileSystem.h"
#include "VekLockedDirectory.h"

#include <cstdlib>
#include <sstream>

namespace {

const char kDecodedLine[] = "decoded";
constexpr std::size_t kLimit = 4096;

} // namespace

bool SegmentJoinNote::read(int store)
{
    if (!Vek::readFileAt(store, kName, text, kLimit))
        return false;
    std::istringstream lines(text);
    std::string sizeLine, state;
    std::getline(lines, sizeLine);
    std::getline(lines, temporary);
    std::getline(lines, name);
    std::getline(lines, state);
    for (std::string* line : {&sizeLine, &temporary, &name, &state}) {
        if (!line->empty() && line->back() == '\r')
            line->pop_back();
    }
    size = std::strtoll(sizeLine.c_str(), nullptr, 10);
    // Data on disk: the name is used only as a plain file name in the output directory.
    name = Vek::sanitiseFileName(name);
    decoded = state == kDecodedLine;
    return true;
}

void SegmentJoinNote::write(int store, std::int64_t size, const std::string& temporary, const std::string& name)
{
    Vek::replaceFileAt(store, kName, std::to_string(size) + "\r\n" + temporary + "\r\n" + name + "\r\n");
}

void SegmentJoinNote::markDecoded(int store) const
{
    Vek::replaceFileAt(store, kName, text + kDecodedLine + "\r\n");
}
