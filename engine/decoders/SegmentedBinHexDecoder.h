// One segment of a BinHex file split over several mails: its raw text goes into the store.
#pragma once

#include "SegmentedDecoder.h"

namespace Vek {
class rewindstreambuf;
}

class SegmentedBinHexDecoder : public SegmentedDecoder {
public:
    // The joined text is a ".hqx" file, decoded by format detection once complete.
    SegmentedBinHexDecoder(Decoder& parent, std::streambuf* input, const std::string& subject);

    // The banner then a BinHex line, in the first two or three lines, or a BinHex line first.
    static bool test(Vek::rewindstreambuf& input);
};
