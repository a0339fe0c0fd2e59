// Decodes a GZip file: every member, inflated into one output file.
#pragma once

#include "CompressedDecoder.h"
#include "GZip.h"

namespace Vek {
class rewindstreambuf;
}

class GZipDecoder : public CompressedDecoder, public GZip {
public:
    using CompressedDecoder::CompressedDecoder;

    // A whole member header: magic, deflate method, no reserved flag, a matching header CRC.
    static bool test(Vek::rewindstreambuf& input);

    void decode() override;

private:
    // The stored name, else the input's name less its last three characters (".gz").
    std::string outputName(const Header& header) const;
};
