// Decodes Zstandard files (.zst, .tzst), every frame of them: a TAR archive gives its members, anything else one file.
#pragma once

#include "CompressedDecoder.h"

namespace Vek {
class rewindstreambuf;
}

class ZstdDecoder : public CompressedDecoder {
public:
    using CompressedDecoder::CompressedDecoder;

    // A Zstandard frame header with no reserved bit set, or a skippable frame.
    static bool test(Vek::rewindstreambuf& input);

    void decode() override;
};
