// Decodes one UUencoded file: the begin line, the body and the end line.
#pragma once

#include "Decoder.h"

namespace Vek {
class rewindstreambuf;
}

class UUDecoder : public Decoder {
public:
    using Decoder::Decoder;

    // A "begin" line with a numeric mode and a name, followed by a valid body line.
    static bool test(Vek::rewindstreambuf& input);
    // Whether line is a begin line ("begin", a numeric mode, a name); name is the name on it.
    static bool beginLineName(const std::string& line, std::string& name);

    void decode() override;
};
