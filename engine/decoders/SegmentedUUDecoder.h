// One segment of a UU file split over several mails: its decoded bytes go into the store.
#pragma once

#include "SegmentedDecoder.h"
#include "Vekfilebuf.h"

#include <memory>
#include <string>

namespace Vek {
class rewindstreambuf;
}

class SegmentedUUDecoder : public SegmentedDecoder {
public:
    SegmentedUUDecoder(Decoder& parent, std::streambuf* input, const std::string& subject);
    ~SegmentedUUDecoder() override;

    // A begin line then a body line, in the first two or three lines, or a body line first.
    static bool test(Vek::rewindstreambuf& input);
    // "begin", an all-digit mode and a name, as white-space separated words.
    static bool isBeginLine(const std::string& line);

protected:
    // A block from its begin line to its end line is a whole file, whatever the subject counts:
    // written where a UUDecoder would write it.
    bool decodeWhole() override;
    void decodeSegment() override;

private:
    // The input from the segment's first begin or body line on.
    std::unique_ptr<Vek::rewindstreambuf> lines_;
    // The name of the begin line, when the segment has one.
    std::string name_;
    // A segment with a begin line but no end: decoded already, held open while its name is gone.
    Vek::basic_filebuf decoded_;
    // Lines of the block read whole that a gateway spoiled and the stream skipped.
    std::uint64_t damaged_ = 0;
    // Says the skipped lines of a block read whole, naming its file.
    void sayDamaged();
    // Done with the block: what the body stream gave back after it goes back to the input.
    void releaseLines();
};
