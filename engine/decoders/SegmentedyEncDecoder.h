// One segment of a multi-part yEnc post: its decoded bytes go into the post's segment store.
#pragma once

#include "SegmentedDecoder.h"
#include "yEnc.h"

namespace Vek {
class rewindstreambuf;
}

class SegmentedyEncDecoder : public SegmentedDecoder, public yEnc {
public:
    SegmentedyEncDecoder(Decoder& parent, std::streambuf* input, std::uint64_t size = 0);

    // An "=ybegin " line of at least 14 characters with "part=".
    static bool test(Vek::rewindstreambuf& input);

    void decode() override;

protected:
    // Compares the whole file's checksum, when a segment carried one, with the joined file's.
    void verifyJoined(const std::string& path) override;

private:
    std::string checksumPath() const;
};
