// The vector loops of the 6-bit converters: translate a block of characters to 6-bit values,
// find the first character without one, and pack each group of 4 values into 3 bytes.
#include "Text2BinaryVector.h"

#include "BinHexstreambuf.h"
#include "Text2BinaryDecoder.h"
#include "Text2BinaryWalk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEK_TARGET_SSSE3 __attribute__((target("ssse3,sse4.1")))
#define VEK_TARGET_AVX2 __attribute__((target("avx2,bmi2")))
#define VEK_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2")))
#endif

namespace text2binary {

namespace {

// A value for each 7-bit character, 0x80 for none: the lookup of the AVX-512 loops and the
// source of the SSSE3 and AVX2 rows.
using Values = std::array<std::uint8_t, 128>;

constexpr Values makeValues(const Table& table, char excluded)
{
    Values values{};
    for (std::size_t c = 0; c < values.size(); ++c)
        values[c] =
            table[c] >= 0 && c != static_cast<unsigned char>(excluded) ? static_cast<std::uint8_t>(table[c]) : 0x80;
    return values;
}

// "=" is padding, which the stream counts itself; ":" closes BinHex text.
constexpr Values kBase64Values = makeValues(Text2BinaryDecoder::kBase64Table, '=');
constexpr Values kBinHexValues = makeValues(Hexstreambuf::kHexTable, ':');

// BinHex by nibbles, as Base64: the characters lie in the rows 0x20 to 0x7F (high nibbles 2
// to 7), each a run with at most one character left out. A character is valid when no bit is
// set in both its low-nibble class and its row's bit; its value is itself plus the row's
// offset, less one past the row's gap.
struct BinHexNibbles {
    std::array<std::uint8_t, 16> lowClasses{}; // bit r - 2: the low nibble has no value in row r
    std::array<std::uint8_t, 16> rowBits{};    // bit r - 2 for rows 2 to 7, bit 6 elsewhere
    std::array<std::uint8_t, 16> offsets{};
    std::array<std::uint8_t, 16> gaps{}; // the low nibble after which the row's values are one less
};

constexpr BinHexNibbles makeBinHexNibbles()
{
    BinHexNibbles n{};
    for (std::size_t high = 0; high < 16; ++high) {
        n.rowBits[high] = high >= 2 && high <= 7 ? static_cast<std::uint8_t>(1u << (high - 2)) : 0x40;
        n.gaps[high] = 15;
    }
    for (std::size_t low = 0; low < 16; ++low)
        n.lowClasses[low] = 0x40;
    for (std::size_t high = 2; high <= 7; ++high) {
        bool first = true;
        bool missed = false;
        for (std::size_t low = 0; low < 16; ++low) {
            const std::uint8_t value = kBinHexValues[high * 16 + low];
            if (value & 0x80) {
                n.lowClasses[low] |= static_cast<std::uint8_t>(1u << (high - 2));
                if (!first && !missed) {
                    missed = true;
                    n.gaps[high] = static_cast<std::uint8_t>(low);
                }
                continue;
            }
            if (first)
                n.offsets[high] = static_cast<std::uint8_t>(value - (high * 16 + low));
            first = false;
        }
    }
    return n;
}

constexpr BinHexNibbles kBinHexNibbles = makeBinHexNibbles();

// The formula gives every BinHex value; the classes reject every other byte.
constexpr bool binHexNibblesHold()
{
    for (std::size_t c = 0; c < 256; ++c) {
        const std::size_t high = c >> 4;
        const std::size_t low = c & 15;
        const bool valid = (kBinHexNibbles.lowClasses[low] & kBinHexNibbles.rowBits[high]) == 0;
        if (valid != (c < 128 && !(kBinHexValues[c] & 0x80)))
            return false;
        const auto value =
            static_cast<std::uint8_t>(c + kBinHexNibbles.offsets[high] - (low > kBinHexNibbles.gaps[high]));
        if (valid && value != kBinHexValues[c])
            return false;
    }
    return true;
}
static_assert(binHexNibblesHold());

// Output byte j of 16 groups comes from byte 2 - j % 3 of the 32-bit lane of group j / 3,
// where the packing leaves a group's 24 bits in the lane's low 3 bytes.
constexpr std::array<std::uint8_t, 64> kGather = [] {
    std::array<std::uint8_t, 64> gather{};
    for (std::size_t j = 0; j < 48; ++j)
        gather[j] = static_cast<std::uint8_t>(j / 3 * 4 + 2 - j % 3);
    return gather;
}();

#if defined(VEK_TARGET_SSSE3)

// --- SSSE3: 16 characters, 12 bytes per block.

// Base64 by nibbles: a character is valid when no bit is set in both its low-nibble and its
// high-nibble class; its value is itself plus an offset chosen by the high nibble, "/" apart.
VEK_TARGET_SSSE3 inline __m128i base64Values(__m128i v, __m128i& bad)
{
    const __m128i lowClasses =
        _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i highClasses =
        _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m128i offsets = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i high = _mm_and_si128(_mm_srli_epi32(v, 4), _mm_set1_epi8(0x0F));
    const __m128i low = _mm_and_si128(v, _mm_set1_epi8(0x0F));
    bad = _mm_and_si128(_mm_shuffle_epi8(lowClasses, low), _mm_shuffle_epi8(highClasses, high));
    bad = _mm_xor_si128(_mm_cmpeq_epi8(bad, _mm_setzero_si128()), _mm_set1_epi8(-1));
    const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
    return _mm_add_epi8(v, _mm_shuffle_epi8(offsets, _mm_add_epi8(high, slash)));
}

VEK_TARGET_SSSE3 inline __m128i uuValues(__m128i v, __m128i& bad)
{
    const __m128i space = _mm_set1_epi8(0x20);
    bad = _mm_xor_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, space), v), _mm_set1_epi8(-1));
    return _mm_and_si128(_mm_sub_epi8(v, space), _mm_set1_epi8(0x3F));
}

VEK_TARGET_SSSE3 inline __m128i table(const std::array<std::uint8_t, 16>& bytes)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
}

VEK_TARGET_SSSE3 inline __m128i binHexValues(__m128i v, __m128i& bad)
{
    const __m128i high = _mm_and_si128(_mm_srli_epi32(v, 4), _mm_set1_epi8(0x0F));
    const __m128i low = _mm_and_si128(v, _mm_set1_epi8(0x0F));
    bad = _mm_and_si128(_mm_shuffle_epi8(table(kBinHexNibbles.lowClasses), low),
                        _mm_shuffle_epi8(table(kBinHexNibbles.rowBits), high));
    bad = _mm_xor_si128(_mm_cmpeq_epi8(bad, _mm_setzero_si128()), _mm_set1_epi8(-1));
    const __m128i pastGap = _mm_cmpgt_epi8(low, _mm_shuffle_epi8(table(kBinHexNibbles.gaps), high));
    return _mm_add_epi8(_mm_add_epi8(v, _mm_shuffle_epi8(table(kBinHexNibbles.offsets), high)), pastGap);
}

// Packs the 4 values of each 32-bit lane into 3 bytes in order, 12 bytes at the start.
VEK_TARGET_SSSE3 inline __m128i pack(__m128i values)
{
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    return _mm_shuffle_epi8(groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

// The block at in, with the walk's line ends cut out: after a cut, the bytes one line end on.
template <class Walk> VEK_TARGET_SSSE3 inline __m128i spliceSSSE3(const unsigned char* in, const Walk& walk)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i positions = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (unsigned i = 0; i < walk.cuts(); ++i) {
        in += walk.endLength();
        const __m128i after = _mm_cmpgt_epi8(positions, _mm_set1_epi8(static_cast<char>(walk.cut(i) - 1)));
        v = _mm_blendv_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), after);
    }
    return v;
}

template <Charset kCharset>
VEK_TARGET_SSSE3 VectorRun decodeSSSE3(const unsigned char* in, std::size_t readable, std::size_t maxValues, char* out)
{
    Walk<kCharset> walk(in, readable, maxValues, 16);
    while (walk.more()) {
        const __m128i v = spliceSSSE3(in + walk.at(), walk);
        __m128i bad;
        __m128i values;
        if constexpr (kCharset == Charset::Base64)
            values = base64Values(v, bad);
        else if constexpr (kCharset == Charset::UU)
            values = uuValues(v, bad);
        else
            values = binHexValues(v, bad);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + walk.outAt()), pack(values));
        if (!walk.take(static_cast<unsigned>(_mm_movemask_epi8(bad))))
            break;
    }
    return walk.run();
}

// --- AVX2: 32 characters, 24 bytes per block; the same steps in both 128-bit lanes.

VEK_TARGET_AVX2 inline __m256i base64Values(__m256i v, __m256i& bad)
{
    const __m256i lowClasses = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                                0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highClasses = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(v, 4), _mm256_set1_epi8(0x0F));
    const __m256i low = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
    bad = _mm256_and_si256(_mm256_shuffle_epi8(lowClasses, low), _mm256_shuffle_epi8(highClasses, high));
    bad = _mm256_xor_si256(_mm256_cmpeq_epi8(bad, _mm256_setzero_si256()), _mm256_set1_epi8(-1));
    const __m256i slash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('/'));
    return _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(high, slash)));
}

VEK_TARGET_AVX2 inline __m256i uuValues(__m256i v, __m256i& bad)
{
    const __m256i space = _mm256_set1_epi8(0x20);
    bad = _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(v, space), v), _mm256_set1_epi8(-1));
    return _mm256_and_si256(_mm256_sub_epi8(v, space), _mm256_set1_epi8(0x3F));
}

VEK_TARGET_AVX2 inline __m256i table2(const std::array<std::uint8_t, 16>& bytes)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data())));
}

VEK_TARGET_AVX2 inline __m256i binHexValues(__m256i v, __m256i& bad)
{
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(v, 4), _mm256_set1_epi8(0x0F));
    const __m256i low = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
    bad = _mm256_and_si256(_mm256_shuffle_epi8(table2(kBinHexNibbles.lowClasses), low),
                           _mm256_shuffle_epi8(table2(kBinHexNibbles.rowBits), high));
    bad = _mm256_xor_si256(_mm256_cmpeq_epi8(bad, _mm256_setzero_si256()), _mm256_set1_epi8(-1));
    const __m256i pastGap = _mm256_cmpgt_epi8(low, _mm256_shuffle_epi8(table2(kBinHexNibbles.gaps), high));
    return _mm256_add_epi8(_mm256_add_epi8(v, _mm256_shuffle_epi8(table2(kBinHexNibbles.offsets), high)), pastGap);
}

// Packs each lane's groups into 12 bytes, then closes the gap between the lanes: 24 bytes.
VEK_TARGET_AVX2 inline __m256i pack(__m256i values)
{
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes =
        _mm256_shuffle_epi8(groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                                     5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

template <class Walk> VEK_TARGET_AVX2 inline __m256i spliceAVX2(const unsigned char* in, const Walk& walk)
{
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i positions = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                               21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    for (unsigned i = 0; i < walk.cuts(); ++i) {
        in += walk.endLength();
        const __m256i after = _mm256_cmpgt_epi8(positions, _mm256_set1_epi8(static_cast<char>(walk.cut(i) - 1)));
        v = _mm256_blendv_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), after);
    }
    return v;
}

template <Charset kCharset>
VEK_TARGET_AVX2 VectorRun decodeAVX2(const unsigned char* in, std::size_t readable, std::size_t maxValues, char* out)
{
    Walk<kCharset> walk(in, readable, maxValues, 32);
    while (walk.more()) {
        const __m256i v = spliceAVX2(in + walk.at(), walk);
        __m256i bad;
        __m256i values;
        if constexpr (kCharset == Charset::Base64)
            values = base64Values(v, bad);
        else if constexpr (kCharset == Charset::UU)
            values = uuValues(v, bad);
        else
            values = binHexValues(v, bad);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + walk.outAt()), pack(values));
        if (!walk.take(static_cast<std::uint32_t>(_mm256_movemask_epi8(bad))))
            break;
    }
    return walk.run();
}

// --- AVX-512 with VBMI: 64 characters, 48 bytes per block; any alphabet is one 128-entry lookup.

template <class Walk> VEK_TARGET_AVX512 inline __m512i spliceAVX512(const unsigned char* in, const Walk& walk)
{
    __m512i v = _mm512_loadu_si512(in);
    for (unsigned i = 0; i < walk.cuts(); ++i) {
        in += walk.endLength();
        v = _mm512_mask_blend_epi8(~std::uint64_t{0} << walk.cut(i), v, _mm512_loadu_si512(in));
    }
    return v;
}

template <Charset kCharset>
VEK_TARGET_AVX512 VectorRun decodeAVX512(const unsigned char* in, std::size_t readable, std::size_t maxValues,
                                         char* out)
{
    const Values& table = kCharset == Charset::BinHex ? kBinHexValues : kBase64Values;
    const __m512i lower = _mm512_loadu_si512(table.data());
    const __m512i upper = _mm512_loadu_si512(table.data() + 64);
    const __m512i gather = _mm512_loadu_si512(kGather.data());
    constexpr __mmask64 kGathered = (std::uint64_t{1} << 48) - 1;
    Walk<kCharset> walk(in, readable, maxValues, 64);
    while (walk.more()) {
        const __m512i v = spliceAVX512(in + walk.at(), walk);
        __m512i values;
        std::uint64_t bad;
        if constexpr (kCharset == Charset::UU) {
            const __m512i space = _mm512_set1_epi8(0x20);
            bad = _mm512_cmplt_epu8_mask(v, space);
            values = _mm512_and_si512(_mm512_sub_epi8(v, space), _mm512_set1_epi8(0x3F));
        } else {
            // The lookup reads 7 bits; a high-bit character has no value either.
            values = _mm512_permutex2var_epi8(lower, v, upper);
            bad = _mm512_movepi8_mask(_mm512_or_si512(values, v));
        }
        const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
        const __m512i groups = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
        // The zeroing form: GCC 12 warns that the plain one reads an undefined register.
        _mm512_storeu_si512(out + walk.outAt(), _mm512_maskz_permutexvar_epi8(kGathered, gather, groups));
        if (!walk.take(bad))
            break;
    }
    return walk.run();
}

template <Charset kCharset> VectorDecode forLevel(Vek::CPULevel level)
{
    switch (level) {
    case Vek::CPULevel::AVX512:
        return &decodeAVX512<kCharset>;
    case Vek::CPULevel::AVX2:
        return &decodeAVX2<kCharset>;
    case Vek::CPULevel::SSSE3:
        return &decodeSSSE3<kCharset>;
    case Vek::CPULevel::Scalar:
        break;
    }
    return nullptr;
}

#endif

} // namespace

VectorDecode vectorDecoder([[maybe_unused]] Charset charset, [[maybe_unused]] Vek::CPULevel level)
{
#if defined(VEK_TARGET_SSSE3)
    switch (charset) {
    case Charset::Base64:
        return forLevel<Charset::Base64>(level);
    case Charset::UU:
        return forLevel<Charset::UU>(level);
    case Charset::BinHex:
        return forLevel<Charset::BinHex>(level);
    }
#endif
    return nullptr;
}

} // namespace text2binary
