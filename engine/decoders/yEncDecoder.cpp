// Decodes a single-part yEnc post: the begin line, the body and the end line.
#include "yEncDecoder.h"

#include "VekCRC32.h"
#include "VekCatalogue.h"
#include "VekCRCbuf.h"
#include "VekFileSystem.h"
#include "VekStreams.h"
#include "Vekfilebuf.h"
#include "Vekrewindstreambuf.h"
#include "yEncstreambuf.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// The decimal digits at the start of a value, saturating; 0 when there are none.
std::uint64_t leadingNumber(const std::string& text)
{
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

} // namespace

yEncDecoder::BeginLine yEncDecoder::scanBeginLine(Vek::rewindstreambuf& input)
{
    input.rewind();
    static constexpr char kBegin[] = "=ybegin ";
    static constexpr char kPart[] = "part=";
    BeginLine result;
    // Only a line that starts like a begin line is read further, so that a long line of
    // anything else is not recorded.
    std::string head;
    std::string ending;
    Vek::getline(input, head, 8, &ending);
    if (head != kBegin || !ending.empty())
        return result;
    // The last four bytes of the previous piece, so that "part=" split across pieces is found.
    std::string tail = head.substr(4);
    const std::uint64_t length = 8 + Vek::scanLine(input, [&](const char* data, std::size_t size) {
        if (!result.hasPart) {
            const std::string_view piece(data, size);
            const std::string seam = tail + std::string(piece.substr(0, 4));
            result.hasPart = seam.find(kPart) != std::string::npos || piece.find(kPart) != std::string_view::npos;
            tail = (tail + std::string(piece.substr(size > 4 ? size - 4 : 0)));
            tail.erase(0, tail.size() > 4 ? tail.size() - 4 : 0);
        }
    });
    result.isBegin = length >= 14;
    return result;
}

bool yEncDecoder::test(Vek::rewindstreambuf& input)
{
    const BeginLine line = scanBeginLine(input);
    return line.isBegin && !line.hasPart;
}

void yEncDecoder::decode()
{
    Vek::skipWhiteSpace(*source);
    std::string line;
    Vek::readLine(*source, line, kLineKeep);
    auto keys = parse(line);
    // Sizes are unsigned 64-bit and only ever count bytes down: a huge one over a short body ends
    // with the body.
    const std::uint64_t size = leadingNumber(keys["size"]);
    const std::unique_ptr<Vek::OutputFile> file = folder().createFile(keys["name"]);
    std::uint64_t missing = 0;
    {
        yEncstreambuf body(source);
        body.setRemaining(size);
        Vek::CRCbuf<Vek::CRC32> checked(&body);
        file->write(checked);
        computedCRC = checked.inputValue();
        missing = body.remaining();
    }
    reportFile(file->path(), "", true);

    // A body shorter than its size, or without its end line, is a file cut short: it stays, and
    // the log says so. A line that is not the end line is the next object's.
    Vek::skipWhiteSpace(*source);
    if (missing != 0) {
        warning(Vek::formatText("incompletesizewarning",
                                {decodedName, std::to_string(size - missing), std::to_string(size)}));
    } else if (!Vek::nextStartsWith(*source, "=yend")) {
        warning(Vek::formatText("incompletewarning", {decodedName}));
    }
    if (!Vek::nextStartsWith(*source, "=yend"))
        return;
    Vek::readLine(*source, line, kLineKeep);
    keys = parse(line);
    const auto declared = keys.count("crc32") ? keys.find("crc32") : keys.find("pcrc32");
    if (declared == keys.end())
        return;
    declaredCRC = static_cast<std::uint32_t>(std::strtoul(declared->second.c_str(), nullptr, 16));
    // A corrupt download must not pass as a clean one: the file stays, with a warning.
    if (declaredCRC != computedCRC)
        warning(Vek::formatText("crcmismatchwarning", {decodedName}));
}
