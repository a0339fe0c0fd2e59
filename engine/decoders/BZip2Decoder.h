// Decodes bzip2 files (.bz2, .tbz2), every stream of them: a TAR archive gives its members, anything else one file.
#pragma once

#include "CompressedDecoder.h"

namespace Vek {
class rewindstreambuf;
}

class BZip2Decoder : public CompressedDecoder {
public:
    using CompressedDecoder::CompressedDecoder;

    // "BZh", a block size digit, then the magic of a block or of the stream's end.
    static bool test(Vek::rewindstreambuf& input);

    void decode() override;
};
