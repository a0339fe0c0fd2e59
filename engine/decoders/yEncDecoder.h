// Decodes a single-part yEnc post: the begin line, the body and the end line.
#pragma once

#include "Decoder.h"
#include "yEnc.h"

namespace Vek {
class rewindstreambuf;
}

class yEncDecoder : public Decoder, public yEnc {
public:
    using Decoder::Decoder;

    // What the recognition tests need of a first line, read without holding it in memory.
    struct BeginLine {
        bool isBegin = false; // at least 14 characters, starting "=ybegin "
        bool hasPart = false; // "part=" anywhere in it
    };
    static BeginLine scanBeginLine(Vek::rewindstreambuf& input);
    // Begin and end lines are parsed from at most this many of their first bytes.
    static constexpr std::size_t kLineKeep = 65536;

    // An "=ybegin " line of at least 14 characters without "part=".
    static bool test(Vek::rewindstreambuf& input);

    void decode() override;
};
