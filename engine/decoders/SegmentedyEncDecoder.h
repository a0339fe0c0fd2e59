// One segment of a multi-part yEnc post: its decoded bytes go into the post's segment store.
#pragma once

#include "SegmentedDecoder.h"
#include "yEnc.h"

#include <cstdint>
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


protected:
    void decodeSegment() override;
    // Compares the whole file's checksum, when a segment carried one, with the joined file's.
    void verifyJoined(const std::string& path) override;
    // The front becomes the joined file once the segments after it are appended.
    void writeJoined() override;

private:
    // What each stored segment decoded to, so that the joined file's checksum needs no reading.
    struct Sum {
        bool known = false;
        std::uint32_t crc = 0;
        std::uint64_t length = 0;
    };

    std::string checksumPath() const;
    std::string frontPath() const;
    std::string sumsPath() const;
    void loadSums();
    void saveSums() const;
    std::uint64_t frontSize() const;
    // Cuts the front back to size bytes; a failure leaves it for the next load to mend.
    void truncateFront(std::uint64_t size) const noexcept;
    // Gives each segment held in the front a file of its own again, so that one can be replaced.
    void dissolveFront();

    // Segments that arrive in order are decoded straight into one file, the front, which the join
    // then only renames: the first frontCount_ segments, back to back.
    std::uint32_t frontCount_ = 0;
    std::vector<Sum> sums_;
};
