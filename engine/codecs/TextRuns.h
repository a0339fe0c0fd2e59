// Copying a run of text up to the next of two stop characters, 16 bytes at a time with SSE2
// (part of every x86-64 processor) or 8 at a time in an integer: the inner loop of the text
// codecs.
#pragma once

#include "VekCPU.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textruns {

// Whether the 16-byte loop is to be used: not when the processor level is capped at Scalar,
// so that tests and VELBRIN_CPU=scalar exercise the byte loop.
inline bool vectorRuns()
{
#if defined(__SSE2__)
    return Vek::cpuLevel() != Vek::CPULevel::Scalar;
#else
    return false;
#endif
}

// Copies bytes from in to out up to the first a or b among the first n, and returns how many
// it copied (n when neither is there). The loops may also write the bytes after the stop
// character, never beyond out + n.
inline std::size_t copyUntil(const char* in, std::size_t n, char* out, char a, char b, bool vector)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    if (vector) {
        const __m128i va = _mm_set1_epi8(a);
        const __m128i vb = _mm_set1_epi8(b);
        for (; n - i >= 16; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
            const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
            if (found != 0)
                return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(found)));
        }
    }
#else
    (void)vector;
#endif
    // 8 bytes at a time in a plain integer: a byte equal to a or b becomes zero under XOR, and
    // the lowest byte flagged as zero is always a true one.
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    const std::uint64_t as = kOnes * static_cast<unsigned char>(a);
    const std::uint64_t bs = kOnes * static_cast<unsigned char>(b);
    for (; n - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + i, 8);
        std::memcpy(out + i, &word, 8);
        const std::uint64_t xa = word ^ as;
        const std::uint64_t xb = word ^ bs;
        const std::uint64_t found = (((xa - kOnes) & ~xa) | ((xb - kOnes) & ~xb)) & kHighs;
        if (found != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<std::size_t>(std::countr_zero(found)) / 8;
            break;
        }
    }
    for (; i < n && in[i] != a && in[i] != b; ++i)
        out[i] = in[i];
    return i;
}

} // namespace textruns
