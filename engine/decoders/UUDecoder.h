// Decodes one UUencoded file (or "uuencode -m" Base64): the begin line, the body and the end line.
#pragma once

#include "Decoder.h"

namespace Vek {
class rewindstreambuf;
}

class UUDecoder : public Decoder {
public:
    using Decoder::Decoder;

    // A "begin" or "begin-base64" line with a numeric mode and a name, followed by data within a
    // few lines; one with a file mode as encoders write it (644) needs nothing after it.
    static bool test(Vek::rewindstreambuf& input);
    // Whether line is a begin line ("begin", a numeric mode, a name); name is the name on it.
    static bool beginLineName(const std::string& line, std::string& name);

    // Puts text read past a UU object back in front of input, for whatever follows the object.
    static void giveBack(std::streambuf& input, const std::string& text);

    void decode() override;
};
