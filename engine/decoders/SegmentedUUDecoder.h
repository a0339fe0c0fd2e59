// One segment of a UU file split over several mails: its decoded bytes go into the store.
#pragma once

#include "SegmentedDecoder.h"

namespace Vek {
class rewindstreambuf;
}

class SegmentedUUDecoder : public SegmentedDecoder {
public:
    SegmentedUUDecoder(Decoder& parent, std::streambuf* input, const std::string& subject);

    // A begin line then a body line, in the first two or three lines, or a body line first.
    static bool test(Vek::rewindstreambuf& input);
    // "begin", an all-digit mode and a name, as white-space separated words.
    static bool isBeginLine(const std::string& line);

protected:
    void decodeSegment() override;
};
