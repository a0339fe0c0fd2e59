// One segment of a multi-part yEnc post: its decoded bytes go into the post's segment store.
#include "SegmentedyEncDecoder.h"

#include "VekCRC32.h"
#include "VekCRCbuf.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekStreams.h"
#include "Vekfilebuf.h"
#include "Veknullstreambuf.h"
#include "yEncDecoder.h"
#include "yEncstreambuf.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

std::uint64_t number(const std::map<std::string, std::string>& keys, const char* key)
{
    const auto found = keys.find(key);
    if (found == keys.end())
        return 0;
    std::uint64_t value = 0;
    for (char c : found->second) {
        if (c < '0' || c > '9')
            break;
        value = value > UINT64_MAX / 20 ? UINT64_MAX : value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool hasKey(const std::map<std::string, std::string>& keys, const char* key)
{
    return keys.find(key) != keys.end();
}

std::uint32_t hexValue(const std::map<std::string, std::string>& keys, const char* key)
{
    return static_cast<std::uint32_t>(std::strtoul(keys.at(key).c_str(), nullptr, 16));
}

} // namespace

SegmentedyEncDecoder::SegmentedyEncDecoder(Decoder& parent, std::streambuf* input, std::uint64_t)
    : SegmentedDecoder(parent, input)
{
}

bool SegmentedyEncDecoder::test(Vek::rewindstreambuf& input)
{
    const auto line = yEncDecoder::scanBeginLine(input);
    return line.isBegin && line.hasPart;
}

std::string SegmentedyEncDecoder::checksumPath() const
{
    return Vek::joinPath(storeDirectory(), "crc32");
}

void SegmentedyEncDecoder::decode()
{
    Vek::skipWhiteSpace(*source);
    std::string line;
    Vek::readLine(*source, line, yEncDecoder::kLineKeep);
    const auto begin = parse(line);
    const std::uint64_t partNumber = number(begin, "part");
    const std::uint64_t size = number(begin, "size");
    Vek::readLine(*source, line, yEncDecoder::kLineKeep);
    const auto range = parse(line);
    const std::uint64_t first = number(range, "begin");
    const std::uint64_t last = number(range, "end");
    if (last < first)
        VEK_THROW(Vek::InternalError, "badsegmentnumbererror",
                  "begin=" + std::to_string(first) + " end=" + std::to_string(last));

    const auto name = begin.find("name");
    baseName = name == begin.end() ? std::string() : name->second;
    part = partNumber > kMaxSegments ? kMaxSegments + 1 : static_cast<std::uint32_t>(partNumber);
    if (last == size)
        total = part;
    setupStore();
    loadIndex();

    {
        Vek::basic_filebuf file;
        if (!file.openInOutput(segmentPath, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary))
            VEK_THROW(Vek::OSError, errno, segmentPath);
        yEncstreambuf body(source);
        body.setRemaining(last - first + 1);
        Vek::CRCbuf<Vek::CRC32> checked(&body);
        copySegment(file, checked);
        computedCRC = checked.inputValue();
        if (!file.close())
            VEK_THROW(Vek::InternalError, "writeerror");
    }

    // The end line, when it follows: its checksums tell a damaged segment from a clean one.
    Vek::skipWhiteSpace(*source);
    Vek::readLine(*source, line, yEncDecoder::kLineKeep);
    if (line.rfind("=yend", 0) == 0) {
        const auto end = parse(line);
        if (hasKey(end, "pcrc32") && hexValue(end, "pcrc32") != computedCRC)
            warning(Vek::formatText("partcrcmismatchwarning", {std::to_string(part), joinedPath}));
        if (hasKey(end, "crc32")) {
            // Kept beside the segments until the join, whichever segment brings it.
            declaredCRC = hexValue(end, "crc32");
            std::istringstream text(end.at("crc32"));
            Vek::writeFile(*text.rdbuf(), checksumPath());
        }
    }

    saveIndex();
    joinIfComplete();
}

void SegmentedyEncDecoder::verifyJoined(const std::string& path)
{
    const std::string stored = checksumPath();
    if (!Vek::exists(stored))
        return;
    std::string text;
    {
        Vek::basic_filebuf file;
        if (file.openInOutput(stored, std::ios_base::in | std::ios_base::binary))
            Vek::getline(file, text, 64);
    }
    Vek::deleteFile(stored);
    declaredCRC = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
    Vek::basic_filebuf joined;
    if (!joined.openInOutput(path, std::ios_base::in | std::ios_base::binary))
        VEK_THROW(Vek::OSError, errno, path);
    Vek::CRCbuf<Vek::CRC32> checked(&joined);
    Vek::basic_onullstream sink;
    Vek::copy(checked, *sink.rdbuf());
    computedCRC = checked.inputValue();
    if (computedCRC != declaredCRC)
        warning(Vek::formatText("crcmismatchwarning", {path}));
}
