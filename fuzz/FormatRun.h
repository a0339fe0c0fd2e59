// Runs the first of a family's decoders whose test accepts the input, the way detection does.
#pragma once

#include "Decoder.h"
#include "Vekrewindstreambuf.h"

#include <streambuf>

namespace fuzz {

template <class First, class... Rest> void decodeFirstAccepted(Decoder& parent, Vek::rewindstreambuf& input)
{
    if (First::test(input)) {
        input.stopRecording();
        First decoder(parent, &input, 0);
        decoder.decode();
        return;
    }
    if constexpr (sizeof...(Rest) > 0)
        decodeFirstAccepted<Rest...>(parent, input);
}

// Tests only peek, so each one sees the input from its start.
template <class... Family> void decodeFamily(std::streambuf& source, bool fancyMIME = false)
{
    Decoder parent(std::string{});
    parent.context.fancyMIME = fancyMIME;
    parent.context.inputName = "input.bin";
    Vek::rewindstreambuf input(&source);
    decodeFirstAccepted<Family...>(parent, input);
}

} // namespace fuzz
