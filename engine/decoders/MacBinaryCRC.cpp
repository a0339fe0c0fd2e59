// MacBinaryCRC: the CRC-16 of MacBinary II headers (polynomial 0x1021, start 0, no reflection).
#include "MacBinaryCRC.h"

#include "VekCPU.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// kTables[k][b]: the register after shifting the byte b and then k zero bytes through it from
// zero, so that 8 bytes are 8 independent lookups rather than a chain of 8 (BinHex checksums
// whole files with it).
using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Tables kTables = [] {
    Tables tables{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1;
        tables[0][byte] = static_cast<std::uint16_t>(crc);
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            const unsigned before = tables[k - 1][byte];
            tables[k][byte] = static_cast<std::uint16_t>(before << 8 ^ tables[0][before >> 8]);
        }
    }
    return tables;
}();

// x^k mod the polynomial, for folding.
constexpr std::uint64_t powerOfX(unsigned k)
{
    std::uint32_t r = 1;
    for (unsigned i = 0; i < k; ++i) {
        r <<= 1;
        if (r & 0x10000)
            r ^= 0x11021;
    }
    return r;
}

#if defined(__x86_64__) || defined(__i386__)

#define VEK_TARGET_CLMUL __attribute__((target("pclmul,ssse3,sse4.1")))

// 16 bytes as a polynomial, the first byte's top bit the highest power.
VEK_TARGET_CLMUL inline __m128i loadBlock(const unsigned char* p)
{
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// a times x^n, reduced to fewer than 80 bits, plus next; by holds (x^(n+64), x^n) mod the
// polynomial.
VEK_TARGET_CLMUL inline __m128i fold(__m128i a, __m128i by, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, by, 0x11), _mm_clmulepi64_si128(a, by, 0x00)), next);
}

// Folds 16-byte blocks with carry-less products, four at a time: the register enters the first
// two bytes, and each block joins x^128 (or x^512) times the reduced blocks before it by XOR.
// The 16 bytes that remain stand for the message as far as the CRC goes, and the table loop
// finishes them. Returns the bytes taken, a multiple of 16.
VEK_TARGET_CLMUL std::size_t foldBlocks(const unsigned char* p, std::size_t size, unsigned& crc)
{
    if (size < 64)
        return 0;
    const __m128i by128 = _mm_set_epi64x(static_cast<long long>(powerOfX(192)), static_cast<long long>(powerOfX(128)));
    const __m128i by512 = _mm_set_epi64x(static_cast<long long>(powerOfX(576)), static_cast<long long>(powerOfX(512)));
    __m128i a[4] = {loadBlock(p), loadBlock(p + 16), loadBlock(p + 32), loadBlock(p + 48)};
    a[0] = _mm_xor_si128(a[0], _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(crc)), 14));
    std::size_t at = 64;
    for (; size - at >= 64; at += 64) {
        for (std::size_t i = 0; i < 4; ++i)
            a[i] = fold(a[i], by512, loadBlock(p + at + 16 * i));
    }
    __m128i rest = fold(fold(fold(a[0], by128, a[1]), by128, a[2]), by128, a[3]);
    for (; size - at >= 16; at += 16)
        rest = fold(rest, by128, loadBlock(p + at));
    alignas(16) unsigned char bytes[16];
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(rest, reverse));
    unsigned reduced = 0;
    for (const unsigned char b : bytes)
        reduced = (reduced << 8 ^ kTables[0][(reduced >> 8 ^ b) & 0xFF]) & 0xFFFF;
    crc = reduced;
    return at;
}

#endif

} // namespace

void MacBinaryCRC::update(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* const end = p + size;
    unsigned crc = state_;
#if defined(__x86_64__) || defined(__i386__)
    if (size >= 64 && Vek::hasCarrylessMultiply())
        p += foldBlocks(p, size, crc);
#endif
    // The register enters the first two bytes of each 8; the rest goes through the table of
    // its distance from the end of the 8.
    for (; end - p >= 8; p += 8) {
        crc = kTables[7][p[0] ^ crc >> 8] ^ kTables[6][p[1] ^ (crc & 0xFF)] ^ kTables[5][p[2]] ^ kTables[4][p[3]] ^
              kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
    }
    for (; p < end; ++p)
        crc = (crc << 8 ^ kTables[0][(crc >> 8 ^ *p) & 0xFF]) & 0xFFFF;
    state_ = static_cast<std::uint16_t>(crc);
}
