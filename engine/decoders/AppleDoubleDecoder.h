// Decodes an AppleDouble file: the header file of a Macintosh file whose data fork travels apart.
#pragma once

#include "AppleSingleDecoder.h"

// Read like an AppleSingle file; it only names its file differently when it has no real name.
class AppleDoubleDecoder : public AppleSingleDecoder {
public:
    using AppleSingleDecoder::AppleSingleDecoder;

    // The first four bytes, big-endian, are 0x00051607.
    static bool test(Vek::rewindstreambuf& input);

protected:
    // The input's name without its "._" (._notes gives notes).
    std::string fallbackName() const override;
};
