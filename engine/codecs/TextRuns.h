// Copying a run of text up to the next of two stop characters, 32 bytes at a time with AVX2, 16
// with SSE2 (part of every x86-64 processor) or 8 at a time in an integer: the inner loop of the
// text codecs.
#pragma once

#include "VekCPU.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textruns {

// The widest loop to use.
enum class Runs {
    Words, // 8 bytes in an integer: when the processor level is capped at Scalar, so that tests
           // and VELBRIN_CPU=scalar exercise the plain loop
    SSE2,
    AVX2,
};

inline Runs vectorRuns()
{
#if defined(__SSE2__)
    const Vek::CPULevel level = Vek::cpuLevel();
#if defined(__x86_64__) || defined(__i386__)
    if (level >= Vek::CPULevel::AVX2)
        return Runs::AVX2;
#endif
    return level == Vek::CPULevel::Scalar ? Runs::Words : Runs::SSE2;
#else
    return Runs::Words;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
// The 32-byte blocks of copyUntil; returns how far it got, at the stop character or where less
// than a block is left.
__attribute__((target("avx2"))) inline std::size_t copyUntilAVX2(const char* in, std::size_t n, char* out, char a,
                                                                 char b)
{
    const __m256i va = _mm256_set1_epi8(a);
    const __m256i vb = _mm256_set1_epi8(b);
    std::size_t i = 0;
    for (; n - i >= 32; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
        const auto found = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, va), _mm256_cmpeq_epi8(v, vb))));
        if (found != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(found));
    }
    return i;
}
#endif

// Copies bytes from in to out up to the first a or b among the first n, and returns how many
// it copied (n when neither is there). The loops may also write the bytes after the stop
// character, never beyond out + n.
inline std::size_t copyUntil(const char* in, std::size_t n, char* out, char a, char b, Runs runs)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    if (runs != Runs::Words) {
#if defined(__x86_64__) || defined(__i386__)
        if (runs == Runs::AVX2 && n >= 32) {
            i = copyUntilAVX2(in, n, out, a, b);
            if (i < n && (in[i] == a || in[i] == b))
                return i;
        }
#endif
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
    (void)runs;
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
