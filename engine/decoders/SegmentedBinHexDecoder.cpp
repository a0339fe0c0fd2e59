// One segment of a BinHex file split over several mails: its raw text goes into the store.
#include "SegmentedBinHexDecoder.h"

#include "BinHexstreambuf.h"
#include "VekStreams.h"
#include "Vekrewindstreambuf.h"

#include <cctype>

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
