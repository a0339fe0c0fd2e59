// One segment of a BinHex file split over several mails: its raw text goes into the store.
#include "SegmentedBinHexDecoder.h"

#include "BinHexDecoder.h"
#include "BinHexstreambuf.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekStreams.h"
#include "Vekrewindstreambuf.h"

#include <cctype>
#include <cerrno>
#include <cstdint>

namespace {

constexpr std::size_t kLineLimit = 1024;

bool endsWithHqx(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".hqx";
}

// Where the banner starts when the text holds a whole BinHex file (the banner in its first or
// second line, then lines of BinHex text from the opening ":" to the closing one); -1 otherwise.
std::int64_t wholeFileStart(std::streambuf& text)
{
    std::string line;
    std::string ending;
    std::int64_t at = 0;
    std::int64_t banner = -1;
    for (int i = 0; i < 2 && banner < 0 && !Vek::atEnd(text); ++i) {
        Vek::getline(text, line, kLineLimit, &ending);
        if (BinHexstreambuf::isBanner(line))
            banner = at;
        at += static_cast<std::int64_t>(line.size() + ending.size());
    }
    if (banner < 0)
        return -1;
    bool opened = false;
    while (!Vek::atEnd(text)) {
        Vek::getline(text, line, kLineLimit, &ending);
        if (line.empty())
            continue;
        if (!BinHexstreambuf::isBinHexLine(line))
            return -1;
        std::size_t from = 0;
        if (!opened) {
            if (line[0] != ':')
                return -1;
            opened = true;
            from = 1;
        }
        if (line.find(':', from) != std::string::npos)
            return banner;
    }
    return -1;
}

} // namespace

SegmentedBinHexDecoder::SegmentedBinHexDecoder(Decoder& parent, std::streambuf* input, const std::string& subject)
    : SegmentedDecoder(parent, input, subject)
{
    if (!endsWithHqx(joinedPath))
        joinedPath += ".hqx";
}

bool SegmentedBinHexDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    Vek::skipWhiteSpace(input);
    std::string l1, l2, l3;
    Vek::getline(input, l1, kLineLimit);
    Vek::getline(input, l2, kLineLimit);
    Vek::getline(input, l3, kLineLimit);
    return (BinHexstreambuf::isBanner(l1) && BinHexstreambuf::isBinHexLine(l2)) ||
           (BinHexstreambuf::isBanner(l2) && BinHexstreambuf::isBinHexLine(l3)) ||
           BinHexstreambuf::isBinHexLine(l1) || BinHexstreambuf::isBinHexLine(l2);
}

bool SegmentedBinHexDecoder::decodeWhole()
{
    // The text waits under a free name here, where a whole file belongs, until its end shows
    // whether it is one.
    Vek::skipWhiteSpace(*source);
    const std::string path = folder().reserveUniquePath(Vek::splitPath(joinedPath).name);
    Vek::writeFile(*source, folder(), path);
    if (!text_.open(folder(), path, std::ios_base::in | std::ios_base::binary))
        VEK_THROW(Vek::OSError, errno, path);
    folder().remove(path);
    const std::int64_t banner = wholeFileStart(text_);
    text_.pubseekpos(banner < 0 ? 0 : banner, std::ios_base::in);
    if (banner >= 0) {
        BinHexDecoder whole(*this, &text_, 0);
        whole.decode();
        return true;
    }
    // A piece of a post: the store takes the text from the file held open.
    source = &text_;
    return false;
}
