// Decodes a GZip file: every member, inflated into one output file.
#pragma once

#include "Decoder.h"
#include "GZip.h"

namespace Vek {
class rewindstreambuf;
}

class GZipDecoder : public Decoder, public GZip {
public:
    using Decoder::Decoder;

    // A whole member header: magic, deflate method, no reserved flag, a matching header CRC.
    static bool test(Vek::rewindstreambuf& input);

    void decode() override;

private:
    // The stored name, else the input's name less its last three characters (".gz").
    std::string outputName(const Header& header) const;
};
