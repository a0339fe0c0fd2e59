// One segment of a multi-part yEnc post: its decoded bytes go into the post's segment store.
#pragma once

#include "SegmentedDecoder.h"
#include "yEnc.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Vek {
class rewindstreambuf;
}

class SegmentedyEncDecoder : public SegmentedDecoder, public yEnc {
public:
    SegmentedyEncDecoder(Decoder& parent, std::streambuf* input, std::uint64_t size = 0);

    // An "=ybegin " line of at least 14 characters with "part=".
    static bool test(Vek::rewindstreambuf& input);

    // The segments of the same post that follow in the input are stored by this run too, while
    // the store is held (off by default: a mail's page tells of each segment it carries).
    void takeFollowingSegments() { following_ = true; }

protected:
    void decodeSegment() override;
    // Compares the joined file with the size and the checksum the segments declared.
    void verifyJoined(const std::string& path) override;

private:
    // The begin and part lines of a segment.
    struct Header {
        std::uint64_t part = 0;
        // The "total" key: the post's count of parts, 0 when the line has none.
        std::uint64_t total = 0;
        std::uint64_t size = 0;
        bool hasSize = false;
        std::string name;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };
    Header readHeader();
    // The words that tell the header's post from another of its name.
    static std::string identityOf(const Header& header);
    void takeNumbers(const Header& header);
    // Whether the input goes on with a segment of the post whose store is held.
    bool nextIsSamePost();
    // Stores the segment whose header was read, into the store held, and joins when complete.
    void storeDecoded(const Header& header);

    // What the segments say of the whole file, for the check of the joined one.
    bool following_ = false;
    std::uint64_t declaredSize_ = 0;
    bool hasDeclaredCRC_ = false;
    // The joined file's checksum as it was written, when the whole file is a front this process
    // wrote in step with the store: then it need not be read back.
    std::optional<std::uint32_t> writtenCRC_;
};
