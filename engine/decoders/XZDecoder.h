// Decodes XZ files (.xz, .txz), every stream of them: a TAR archive gives its members, anything else one file.
#pragma once

#include "CompressedDecoder.h"

namespace Vek {
class rewindstreambuf;
}

class XZDecoder : public CompressedDecoder {
public:
    using CompressedDecoder::CompressedDecoder;

    // An XZ stream header: the magic, flags with no reserved bit, and their matching CRC-32.
    static bool test(Vek::rewindstreambuf& input);

    void decode() override;
};
