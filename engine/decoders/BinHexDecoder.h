// Decodes a BinHex 4.0 file: the banner, then a Macintosh file as 6-bit text between two ":".
#pragma once

#include "Decoder.h"

#include <cstdint>

namespace Vek {
class rewindstreambuf;
}

class BinHexDecoder : public Decoder {
public:
    using Decoder::Decoder;

    // The banner line exactly, then a line of BinHex text.
    static bool test(Vek::rewindstreambuf& input);

    // Writes the data fork under the file's name (made legal and unique) and the Finder
    // information and resource fork into its "._" companion. A checksum that does not match
    // is a warning: the files stay.
    void decode() override;

    // The checksums as stored in the data and as computed over the bytes read.
    std::uint16_t storedHeaderCRC = 0;
    std::uint16_t storedDataCRC = 0;
    std::uint16_t storedResourceCRC = 0;
    std::uint16_t headerCRC = 0;
    std::uint16_t dataCRC = 0;
    std::uint16_t resourceCRC = 0;
};
