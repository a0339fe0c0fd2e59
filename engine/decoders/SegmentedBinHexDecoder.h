// One segment of a BinHex file split over several mails: its raw text goes into the store.
#pragma once

#include "SegmentedDecoder.h"
#include "Vekfilebuf.h"

namespace Vek {
class rewindstreambuf;
}

class SegmentedBinHexDecoder : public SegmentedDecoder {
public:
    // The joined text is a ".hqx" file, decoded by format detection once complete.
    SegmentedBinHexDecoder(Decoder& parent, std::streambuf* input, const std::string& subject);

    // The banner then a BinHex line, in the first two or three lines, or a BinHex line first.
    static bool test(Vek::rewindstreambuf& input);

protected:
    // A text from the banner to the closing ":" is a whole file, whatever the subject counts:
    // decoded where a BinHexDecoder would decode it.
    bool decodeWhole() override;

private:
    // The segment's text, read already and held open while its name is gone; the store takes
    // it from here.
    Vek::basic_filebuf text_;
};
