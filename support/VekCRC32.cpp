// Vek::CRC32 over long runs: sixteen bytes at a time folded forward by carry-less multiplication.
#include "VekCRC32.h"

#include "VekCPU.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEK_CRC32_FOLDING 1
#endif

namespace Vek::crc32_detail {

#if defined(VEK_CRC32_FOLDING)

namespace {

// x^n modulo the CRC polynomial, in plain order: bit i is the coefficient of x^i.
constexpr std::uint32_t xPowerMod(unsigned n)
{
    std::uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x100000000u)
            r ^= 0x104C11DB7u;
    }
    return static_cast<std::uint32_t>(r);
}

constexpr std::uint32_t reverse32(std::uint32_t v)
{
    std::uint32_t r = 0;
    for (int i = 0; i < 32; ++i, v >>= 1)
        r = r << 1 | (v & 1);
    return r;
}

// The reflected CRC puts the first bit of the stream in bit 0, so in a 128-bit register bit j
// stands for x^(127-j). The carry-less product of a 64-bit half with this multiplier then stands
// for that half times x^n modulo the polynomial, already aligned as a 128-bit register: the
// multiplier's bit j stands for x^(64-j), which is why x^(n-1) is reflected into the top half.
constexpr std::uint64_t multiplier(unsigned n)
{
    return std::uint64_t{reverse32(xPowerMod(n - 1))} << 32;
}

// Moving a 128-bit register forward by d bits: its first half by d + 64, its second by d.
constexpr std::uint64_t kFirst128 = multiplier(128 + 64), kSecond128 = multiplier(128);
constexpr std::uint64_t kFirst512 = multiplier(512 + 64), kSecond512 = multiplier(512);
constexpr std::uint64_t kFirst2048 = multiplier(2048 + 64), kSecond2048 = multiplier(2048);

// The CRC of a register's sixteen bytes from a zero state is that register times x^32 modulo
// the polynomial: the tables finish what the folding started.
std::uint32_t finish(const unsigned char (&rest)[16])
{
    return updateSliced(0, rest, sizeof rest);
}

__attribute__((target("sse4.1,pclmul"))) inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("sse4.1,pclmul"))) inline __m128i load128(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds the sixteen-byte steps of p, which holds at least 64 bytes, into one register, and
// leaves p and n at the bytes after them.
__attribute__((target("sse4.1,pclmul"))) std::uint32_t foldSSE(std::uint32_t crc, const unsigned char*& p,
                                                                   std::size_t& n)
{
    // The state stands for the CRC of what came before: it joins the first four bytes.
    __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load128(p + 16);
    __m128i x2 = load128(p + 32);
    __m128i x3 = load128(p + 48);
    p += 64;
    n -= 64;
    // Four registers in flight, each moved forward by 512 bits onto its next block.
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kSecond512), static_cast<long long>(kFirst512));
    for (; n >= 64; p += 64, n -= 64) {
        x0 = fold(x0, k512, load128(p));
        x1 = fold(x1, k512, load128(p + 16));
        x2 = fold(x2, k512, load128(p + 32));
        x3 = fold(x3, k512, load128(p + 48));
    }
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kSecond128), static_cast<long long>(kFirst128));
    x1 = fold(x0, k128, x1);
    x2 = fold(x1, k128, x2);
    x3 = fold(x2, k128, x3);
    for (; n >= 16; p += 16, n -= 16)
        x3 = fold(x3, k128, load128(p));
    alignas(16) unsigned char rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x3);
    return finish(rest);
}

#define VEK_CRC32_AVX512 "avx512f,avx512vl,vpclmulqdq,sse4.1,pclmul"

__attribute__((target(VEK_CRC32_AVX512))) inline __m512i fold512(__m512i x, __m512i k, __m512i next)
{
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11),
                                     next, 0x96);
}

__attribute__((target(VEK_CRC32_AVX512))) inline __m512i load512(const unsigned char* p)
{
    return _mm512_loadu_si512(p);
}

// The masked forms: GCC 12 warns about the unmasked ones' undefined filler.
__attribute__((target(VEK_CRC32_AVX512))) inline __m512i pairs(std::uint64_t first, std::uint64_t second)
{
    const auto a = static_cast<long long>(first);
    const auto b = static_cast<long long>(second);
    return _mm512_set_epi64(b, a, b, a, b, a, b, a);
}

template <int Index> __attribute__((target(VEK_CRC32_AVX512))) inline __m128i lane(__m512i z)
{
    return _mm512_maskz_extracti32x4_epi32(0xF, z, Index);
}

// The same with 64-byte registers, for at least 256 bytes: sixteen blocks in flight.
__attribute__((target(VEK_CRC32_AVX512))) std::uint32_t foldAVX512(std::uint32_t crc, const unsigned char*& p,
                                                                      std::size_t& n)
{
    __m512i z0 = _mm512_xor_si512(load512(p), _mm512_maskz_set1_epi32(1, static_cast<int>(crc)));
    __m512i z1 = load512(p + 64);
    __m512i z2 = load512(p + 128);
    __m512i z3 = load512(p + 192);
    p += 256;
    n -= 256;
    const __m512i k2048 = pairs(kFirst2048, kSecond2048);
    for (; n >= 256; p += 256, n -= 256) {
        z0 = fold512(z0, k2048, load512(p));
        z1 = fold512(z1, k2048, load512(p + 64));
        z2 = fold512(z2, k2048, load512(p + 128));
        z3 = fold512(z3, k2048, load512(p + 192));
    }
    const __m512i k512 = pairs(kFirst512, kSecond512);
    z1 = fold512(z0, k512, z1);
    z2 = fold512(z1, k512, z2);
    z3 = fold512(z2, k512, z3);
    // The four blocks of the last register, forward by 384, 256 and 128 bits onto the fourth.
    const __m512i kLanes = _mm512_set_epi64(0, 0, static_cast<long long>(kSecond128),
                                            static_cast<long long>(kFirst128), static_cast<long long>(multiplier(256)),
                                            static_cast<long long>(multiplier(256 + 64)),
                                            static_cast<long long>(multiplier(384)),
                                            static_cast<long long>(multiplier(384 + 64)));
    const __m512i moved = _mm512_xor_si512(_mm512_clmulepi64_epi128(z3, kLanes, 0x00),
                                           _mm512_clmulepi64_epi128(z3, kLanes, 0x11));
    __m128i x = _mm_xor_si128(_mm_xor_si128(lane<0>(moved), lane<1>(moved)), _mm_xor_si128(lane<2>(moved), lane<3>(z3)));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kSecond128), static_cast<long long>(kFirst128));
    for (; n >= 16; p += 16, n -= 16)
        x = fold(x, k128, load128(p));
    alignas(16) unsigned char rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    return finish(rest);
}

bool hasWideCarrylessMultiply()
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("vpclmulqdq") != 0;
    }();
    return available && cpuLevel() == CPULevel::AVX512;
}

} // namespace

std::uint32_t updateLong(std::uint32_t crc, const unsigned char* p, std::size_t n)
{
    // Wide registers pay once a few of their 256-byte steps run.
    if (n >= 1024 && hasWideCarrylessMultiply())
        crc = foldAVX512(crc, p, n);
    else if (n >= 64 && hasCarrylessMultiply())
        crc = foldSSE(crc, p, n);
    return updateSliced(crc, p, n);
}

#else

std::uint32_t updateLong(std::uint32_t crc, const unsigned char* p, std::size_t n)
{
    return updateSliced(crc, p, n);
}

#endif

} // namespace Vek::crc32_detail

namespace Vek {

namespace {

// a times b modulo the polynomial, both reflected: bit 31 is the coefficient of x^0.
std::uint32_t multiplyModulo(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t product = 0;
    for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if (a & bit)
            product ^= b;
        // b times x, for the next bit of a.
        b = b & 1 ? b >> 1 ^ 0xEDB88320u : b >> 1;
    }
    return product;
}

} // namespace

std::uint32_t crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength)
{
    // The first value moves on by the second run's bits, times x^(8 * length), while the initial
    // and final inversions cancel out between the two values.
    std::uint32_t power = 1u << 23; // x^8, one byte
    std::uint32_t moved = first;
    for (std::uint64_t bytes = secondLength; bytes != 0; bytes >>= 1) {
        if (bytes & 1)
            moved = multiplyModulo(moved, power);
        power = multiplyModulo(power, power);
    }
    return moved ^ second;
}

} // namespace Vek
