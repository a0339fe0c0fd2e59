// The vector loops of the 6-bit converters (Base64, UU, BinHex): whole groups a block at a time,
// chosen at run time by the processor's level; the scalar loops of the streams stay the fallback.
#pragma once

#include "VekCPU.h"

#include <cstddef>

namespace text2binary {

// The characters a vector loop gives values to; any other character ends its run, and the
// stream's scalar loop judges it.
enum class Charset {
    Base64, // A-Z a-z 0-9 + / (not their high-bit forms, nor "=")
    UU,     // every byte from 0x20 up, as kUUTable reads them
    BinHex, // the 64 characters of BinHex 4.0 (not ":")
};

// How far a vector loop got.
struct VectorRun {
    std::size_t read;   // bytes taken from the input: values and, for Base64 and BinHex, line ends
    std::size_t values; // characters with values among them: whole groups of 4
};

// Decodes characters from in while they have values, at most maxValues of them, writing each
// group of 4 to out as 3 bytes. Base64 and BinHex loops pass over line ends (CR, LF, CR LF),
// which may cut groups; UU lines are decoded one at a time. A loop stops before the first
// other character, after the whole groups before it, and when less than a block is left of the
// readable bytes: blocks are read whole. It may stop sooner, at a line end it does not pass
// over. out needs room for maxValues / 4 * 3 bytes and kVectorSlack more.
using VectorDecode = VectorRun (*)(const unsigned char* in, std::size_t readable, std::size_t maxValues, char* out);

// Room a vector loop may write beyond the bytes it decoded.
inline constexpr std::size_t kVectorSlack = 64;

// The loop for the charset at the level; null at Scalar and on other processors.
VectorDecode vectorDecoder(Charset charset, Vek::CPULevel level = Vek::cpuLevel());

} // namespace text2binary
