// Finds where a character stands at the start of a line, a vector of bytes at a time.
#include "LineStarts.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

#if defined(__x86_64__) || defined(__i386__)
// Where in the 32 bytes at in + at a first character stands after a line end, as bits.
__attribute__((target("avx2"))) inline unsigned lineStarts(const char* in, std::size_t at, __m256i hits)
{
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at - 1));
    const __m256i afterLineEnd = _mm256_or_si256(_mm256_cmpeq_epi8(before, _mm256_set1_epi8('\r')),
                                                 _mm256_cmpeq_epi8(before, _mm256_set1_epi8('\n')));
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(hits, afterLineEnd)));
}

// 64 and then 32 bytes a step from at (at least 1), looking at the characters before only where
// first stands, so that text without it passes as fast as memchr would take it; returns the
// place found, or where less than 32 bytes are left.
__attribute__((target("avx2"))) std::size_t lineStartAVX2(const char* in, std::size_t at, std::size_t size, char first)
{
    const __m256i wanted = _mm256_set1_epi8(first);
    for (; size - at >= 64; at += 64) {
        const __m256i low = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at)), wanted);
        const __m256i high =
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at + 32)), wanted);
        const __m256i any = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(any, any))
            continue;
        if (const unsigned found = lineStarts(in, at, low); found != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(found));
        if (const unsigned found = lineStarts(in, at + 32, high); found != 0)
            return at + 32 + static_cast<std::size_t>(__builtin_ctz(found));
    }
    for (; size - at >= 32; at += 32) {
        const __m256i hits = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at)), wanted);
        if (const unsigned found = lineStarts(in, at, hits); found != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(found));
    }
    return at;
}
#endif

} // namespace

// With AVX2 one loop looks 32 bytes at a time; otherwise memchr passes over text without that
// character fast; text that has it inside lines (dashes in words) is looked at after a miss 16
// bytes at a time with SSE2 (part of every x86-64 processor), both conditions at once, rather
// than a call per dash.
std::size_t nextLineStart(std::string_view window, std::size_t at, char first, [[maybe_unused]] bool wide)
{
    const char* const in = window.data();
    const std::size_t size = window.size();
#if defined(__x86_64__) || defined(__i386__)
    if (wide) {
        if (at == 0) {
            if (size == 0 || in[0] == first)
                return 0;
            at = 1;
        }
        at = lineStartAVX2(in, at, size, first);
        for (; at < size; ++at) {
            if (in[at] == first && isLineEnd(in[at - 1]))
                return at;
        }
        return size;
    }
#endif
    while (at < size) {
        const auto* found = static_cast<const char*>(std::memchr(in + at, first, size - at));
        if (found == nullptr)
            break;
        at = static_cast<std::size_t>(found - in);
        if (at == 0 || isLineEnd(in[at - 1]))
            return at;
        ++at;
#if defined(__SSE2__)
        const __m128i wanted = _mm_set1_epi8(first);
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        for (const std::size_t stop = std::min(size, at + 256); stop - at >= 16; at += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at - 1));
            const __m128i afterLineEnd = _mm_or_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(before, lf));
            const int hits = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, wanted), afterLineEnd));
            if (hits != 0)
                return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
        }
#endif
    }
    return size;
}
