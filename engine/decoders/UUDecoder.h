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

    void decode() override;
};
