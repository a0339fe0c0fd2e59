// Decodes an AppleSingle file: one file: the entries of a Macintosh file, data fork included.
#pragma once

#include "Decoder.h"

#include <string>

namespace Vek {
class rewindstreambuf;
}

class AppleSingleDecoder : public Decoder {
public:
    using Decoder::Decoder;

    // The first four bytes, big-endian, are 0x00051600.
    static bool test(Vek::rewindstreambuf& input);

    // Writes the data file (named from the real-name entry, made legal and unique) and its "._"
    // companion, and reports the data file.
    void decode() override;

    // When set before decode, the data file's path as it is, for a caller that has named the
    // file itself (the header part of a MIME AppleDouble pair, whose data part follows).
    std::string outputPath;

protected:
    // The data file's name when the file has no real-name entry.
    virtual std::string fallbackName() const;
};
