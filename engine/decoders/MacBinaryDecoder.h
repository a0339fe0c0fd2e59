// Decodes a MacBinary I, II or III file: a 128-byte header, the two forks and the comment.
#pragma once

#include "Decoder.h"

#include <cstdint>

namespace Vek {
class rewindstreambuf;
}

class MacBinaryDecoder : public Decoder {
public:
    using Decoder::Decoder;

    // 128 bytes whose bytes 0 and 74 are zero, with a matching header CRC or, for MacBinary I
    // and III, a name length of at most 63 and zero bytes where MacBinary I has nothing.
    static bool test(Vek::rewindstreambuf& input);

    // Writes the data fork under the file's name (made legal and unique), the Finder
    // information and resource fork into its "._" companion, and applies the dates.
    void decode() override;

    // The header CRC as computed over bytes 0 to 123 and as stored at 124; the test compared them.
    std::uint16_t computedCRC = 0;
    std::uint16_t storedCRC = 0;
};
