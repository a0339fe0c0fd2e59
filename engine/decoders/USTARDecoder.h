// Extracts a POSIX ustar archive: the tar loop with the ustar header fields.
#pragma once

#include "TARDecoder.h"

class USTARDecoder : public TARDecoder {
public:
    using TARDecoder::TARDecoder;

    // The tar test, and "ustar" ended by a NUL in the magic field. GNU's own format writes
    // "ustar " there and is read as old tar, whose fields it keeps where old tar had them.
    static bool test(Vek::rewindstreambuf& input);

    Header parseHeader(const Block& block) const override;
};
