// The loops of yEnc reading: the vector loops of each processor level, chosen at run time, and
// the word loop that the stream's scalar path runs between line ends and escapes.
#pragma once

#include "VekCPU.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace yencvector {

// Decodes a block of 16, 32 or 64 characters at a time, advancing in and out over the blocks
// it takes, while a whole block lies before last and more than a block of room before stop.
// A block holds data, line ends and escapes; lineStart says whether the next character starts
// a line, and is all the state kept between blocks: an "=" ending a block is left for the next
// one, so an escape never straddles two. It stops before a block it cannot take ("==", which no
// encoder writes, or "=y" at a line's start, a keyword line), which the scalar loop then takes.
using BlockDecode = void (*)(const unsigned char*& in, const unsigned char* last, char*& out, const char* stop,
                             bool& lineStart);

// The loop for the level; null at Scalar and on other processors.
BlockDecode blockDecoder(Vek::CPULevel level = Vek::cpuLevel());

// Sixteen or eight bytes at a time: data characters far outnumber line ends and escapes.
// SSE2 takes 16 where the machine has it; the word code takes the rest and other machines.
using Word = std::uint64_t;
inline constexpr Word kOnes = 0x0101010101010101u;
inline constexpr Word kHigh = 0x8080808080808080u;
inline constexpr Word kLow = 0x7F7F7F7F7F7F7F7Fu;

// 0x80 in each byte of v that is zero, exactly (no borrow reaches a neighbour).
constexpr Word zeroBytes(Word v)
{
    return ~(((v & kLow) + kLow) | v | kLow);
}

// Each byte minus 42, modulo 256: the top bit is set first, so no byte borrows from the next.
constexpr Word minus42(Word w)
{
    return ((w | kHigh) - 42 * kOnes) ^ (~w & kHigh);
}

// Index in memory of the first byte marked in a zeroBytes mask.
inline std::size_t firstMarked(Word mask)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(mask)) / 8;
}

// Converts data characters from in to out in blocks of 16 or 8 while room lasts, up to the
// first line end or "="; returns how many it converted. The last bytes of room are the caller's.
// Inline: the scalar path calls it at every line end and escape.
inline std::size_t convertPlain(const unsigned char* in, char* out, std::size_t room)
{
    std::size_t done = 0;
#if defined(__SSE2__)
    for (; room - done >= 16; done += 16) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
        const __m128i marks = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(text, _mm_set1_epi8('=')), _mm_cmpeq_epi8(text, _mm_set1_epi8('\r'))),
            _mm_cmpeq_epi8(text, _mm_set1_epi8('\n')));
        // The bytes before the first mark are right; those after it are written over later.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), _mm_sub_epi8(text, _mm_set1_epi8(42)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(marks));
        if (mask != 0)
            return done + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    for (; room - done >= sizeof(Word); done += sizeof(Word)) {
        Word w;
        std::memcpy(&w, in + done, sizeof w);
        const Word marks = zeroBytes(w ^ ('=' * kOnes)) | zeroBytes(w ^ ('\r' * kOnes)) | zeroBytes(w ^ ('\n' * kOnes));
        const Word bytes = minus42(w);
        std::memcpy(out + done, &bytes, sizeof bytes);
        if (marks != 0)
            return done + firstMarked(marks);
    }
    return done;
}

} // namespace yencvector
