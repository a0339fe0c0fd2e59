// QuotedPrintableVector: the SSSE3 and AVX2 loops of quoted-printable reading. Each block's
// characters are classified by compares into bit masks, the masks decide what the block holds
// (planBlock, shared by both widths), and the kept bytes are packed together by shuffles.
#include "QuotedPrintableVector.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QP_SSSE3 "ssse3,sse4.1,popcnt"
#define QP_AVX2 "avx2,bmi2,popcnt"
#endif

namespace qpvector {

namespace {

#if defined(QP_SSSE3)

// Left packing of 8 bytes: shuffles[m] holds, from its low byte up, the positions of the bits
// set in m, then 0x80 (a zero byte under pshufb); upper[m] the same for the upper 8 bytes of a
// 16-byte lane; counts[m] is how many bits are set.
struct PackTables {
    std::array<std::uint64_t, 256> shuffles{};
    std::array<std::uint64_t, 256> upper{};
    std::array<std::uint8_t, 256> counts{};
};

constexpr PackTables kPack = [] {
    PackTables tables{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned n = 0;
        std::uint64_t order = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (mask & (1u << bit))
                order |= std::uint64_t{bit} << (8 * n++);
        }
        for (unsigned rest = n; rest < 8; ++rest)
            order |= std::uint64_t{0x80} << (8 * rest);
        tables.shuffles[mask] = order;
        tables.upper[mask] = order + 0x0808080808080808u;
        tables.counts[mask] = static_cast<std::uint8_t>(n);
    }
    return tables;
}();

// What becomes of a block: the characters kept (escapes by their byte) and the characters of
// the next block that its escapes and soft breaks take.
struct BlockPlan {
    std::uint64_t keep;
    std::uint64_t taken;
};

// From bit masks of a block of width characters (bit i for character i): "=" (equals), the
// character after is LF (lfNext) or CR (crNext), the second after is LF (lfSecond), the next two
// are not both hex digits (notHex). False when an escape's digits are not hex (cut short, bad,
// or another "="): the byte loop judges those.
inline bool planBlock(std::uint64_t equals, std::uint64_t lfNext, std::uint64_t crNext, std::uint64_t lfSecond,
                      std::uint64_t notHex, unsigned width, std::uint64_t taken, BlockPlan& plan)
{
    const std::uint64_t soft = equals & (lfNext | crNext);
    const std::uint64_t escape = equals ^ soft;
    if ((escape & notHex) != 0)
        return false;
    const std::uint64_t dropped =
        taken | escape << 1 | escape << 2 | soft | soft << 1 | (equals & crNext & lfSecond) << 2;
    plan.keep = ~dropped & ((std::uint64_t{1} << width) - 1);
    plan.taken = dropped >> width;
    return true;
}

// Whether a CR that the plan keeps stands after a space or tab (blanks: bit i for character i of
// the block; blankBefore: 1 when the character before the block is or may be one): the byte
// loop drops such blanks. Neither digits nor the LF of a soft break are "=" or blanks, so the
// bits a block takes from the next are dropped ones only.
inline bool crAfterBlank(std::uint64_t cr, std::uint64_t blanks, std::uint64_t blankBefore, const BlockPlan& plan)
{
    return (cr & plan.keep & (blanks << 1 | blankBefore)) != 0;
}

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Once a loop ends. The spaces and tabs that end what it read [start, in) are the text's own,
// each gave one byte, and a CR may still drop them; the character before them was text, an
// escape's digit or a soft break's line end, whose bytes a CR must not drop. So the floor goes
// just before the bytes of those blanks. When all it read is blanks, the old floor stands.
inline void setFloor(const char* start, const char* in, char* out, char*& floor)
{
    const char* at = in;
    while (at > start && isBlank(at[-1]))
        --at;
    if (at > start)
        floor = out - (in - at);
}

// Blocks of width characters that the input (two characters after a block included) and the
// room for output both hold.
inline std::ptrdiff_t blocksFitting(const char* in, const char* end, const char* out, const char* limit,
                                    std::ptrdiff_t width)
{
    return std::min((end - in - 2) / width, (limit - out) / width);
}

// The value of each byte as a hex digit (meaningful only where it is one), and in isHex zero
// where it is not one: classes by high and low nibble, looked up and combined.
__attribute__((target(QP_SSSE3))) inline __m128i hexValues(__m128i c, __m128i& isHex)
{
    // High nibble 3: digits (1); 4 and 6: letters (2). Low nibble 0 and 7-9: digits only; 1-6: both.
    const __m128i highClass = _mm_setr_epi8(0, 0, 0, 1, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i lowClass = _mm_setr_epi8(1, 3, 3, 3, 3, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0);
    const __m128i letterAdd = _mm_setr_epi8(0, 0, 0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i low = _mm_and_si128(c, _mm_set1_epi8(0x0F));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(c, 4), _mm_set1_epi8(0x0F));
    isHex = _mm_and_si128(_mm_shuffle_epi8(highClass, high), _mm_shuffle_epi8(lowClass, low));
    return _mm_add_epi8(low, _mm_shuffle_epi8(letterAdd, high));
}

__attribute__((target(QP_AVX2))) inline __m256i hexValues(__m256i c, __m256i& isHex)
{
    const __m256i highClass =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 0, 1, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m256i lowClass = _mm256_broadcastsi128_si256(_mm_setr_epi8(1, 3, 3, 3, 3, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0));
    const __m256i letterAdd =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m256i low = _mm256_and_si256(c, _mm256_set1_epi8(0x0F));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), _mm256_set1_epi8(0x0F));
    isHex = _mm256_and_si256(_mm256_shuffle_epi8(highClass, high), _mm256_shuffle_epi8(lowClass, low));
    return _mm256_add_epi8(low, _mm256_shuffle_epi8(letterAdd, high));
}

// Writes the bytes of a 16-byte register marked in keep, in order, 16 bytes at out: those past
// the kept ones are scratch. Returns how many were kept.
__attribute__((target(QP_SSSE3))) inline unsigned pack16(__m128i bytes, std::uint64_t keep, char* out)
{
    const unsigned low = keep & 0xFF;
    const unsigned high = keep >> 8 & 0xFF;
    const __m128i order =
        _mm_set_epi64x(static_cast<long long>(kPack.upper[high]), static_cast<long long>(kPack.shuffles[low]));
    const __m128i packed = _mm_shuffle_epi8(bytes, order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + kPack.counts[low]), _mm_castsi128_ps(packed));
    return kPack.counts[low] + kPack.counts[high];
}

// The same for 32 bytes, with one shuffle.
__attribute__((target(QP_AVX2))) inline unsigned pack32(__m256i bytes, std::uint64_t keep, char* out)
{
    const unsigned k0 = keep & 0xFF;
    const unsigned k1 = keep >> 8 & 0xFF;
    const unsigned k2 = keep >> 16 & 0xFF;
    const unsigned k3 = keep >> 24 & 0xFF;
    const __m128i lowOrder =
        _mm_set_epi64x(static_cast<long long>(kPack.upper[k1]), static_cast<long long>(kPack.shuffles[k0]));
    const __m128i highOrder =
        _mm_set_epi64x(static_cast<long long>(kPack.upper[k3]), static_cast<long long>(kPack.shuffles[k2]));
    const __m256i packed = _mm256_shuffle_epi8(bytes, _mm256_set_m128i(highOrder, lowOrder));
    const __m128i low = _mm256_castsi256_si128(packed);
    const __m128i high = _mm256_extracti128_si256(packed, 1);
    const unsigned c0 = kPack.counts[k0];
    const unsigned c01 = c0 + kPack.counts[k1];
    const unsigned c2 = kPack.counts[k2];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), low);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + c0), _mm_castsi128_ps(low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c01), high);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + c01 + c2), _mm_castsi128_ps(high));
    return c01 + c2 + kPack.counts[k3];
}

__attribute__((target(QP_SSSE3))) void decodeSSSE3(const char*& curAt, const char* end, char*& outAt, const char* limit,
                                                   char*& floor)
{
    // Locals: stores through char* could otherwise change the callers' pointers for all the
    // compiler knows, and it would reload them after every block.
    const char* const start = curAt;
    const char* in = start;
    char* out = outAt;
    std::uint64_t taken = 0;
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    // Counted: a block writes at most its width, so that as many blocks as fit now are sure to.
    for (std::ptrdiff_t blocks = blocksFitting(in, end, out, limit, 16); blocks > 0;
         blocks = blocks > 1 ? blocks - 1 : blocksFitting(in, end, out, limit, 16)) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i isEquals = _mm_cmpeq_epi8(text, _mm_set1_epi8('='));
        const std::uint64_t equals = static_cast<unsigned>(_mm_movemask_epi8(isEquals));
        const std::uint64_t crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, cr)));
        if ((equals | crs | taken) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text);
            in += 16;
            out += 16;
            continue;
        }
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2));
        const std::uint64_t lfNext = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, lf)));
        // CRs are rare in LF text: their masks only when the block or the character after it has one.
        const bool anyCR = crs != 0 || in[16] == '\r';
        const std::uint64_t crNext = anyCR ? static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, cr))) : 0;
        const std::uint64_t lfSecond = anyCR ? static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(second, lf))) : 0;
        __m128i nextHex;
        __m128i secondHex;
        const __m128i high = hexValues(next, nextHex);
        const __m128i low = hexValues(second, secondHex);
        const std::uint64_t notHex = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(nextHex, secondHex), _mm_setzero_si128())));
        BlockPlan plan;
        if (!planBlock(equals, lfNext, crNext, lfSecond, notHex, 16, taken, plan))
            break;
        if (crs != 0) {
            const std::uint64_t blanks = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(text, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(text, _mm_set1_epi8('\t')))));
            if (crAfterBlank(crs, blanks, in == start || isBlank(in[-1]) ? 1 : 0, plan))
                break;
        }
        // Masked first: the 16-bit shift moves bits across bytes, and where the character is no
        // digit its value may pass 15.
        const __m128i values = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(high, _mm_set1_epi8(0x0F)), 4), low);
        out += pack16(_mm_blendv_epi8(text, values, isEquals), plan.keep, out);
        taken = plan.taken;
        in += 16;
    }
    in += std::popcount(taken);
    setFloor(start, in, out, floor);
    curAt = in;
    outAt = out;
}

__attribute__((target(QP_AVX2))) inline std::uint64_t mask(__m256i v)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

__attribute__((target(QP_AVX2))) void decodeAVX2(const char*& curAt, const char* end, char*& outAt, const char* limit,
                                                 char*& floor)
{
    const char* const start = curAt;
    const char* in = start;
    char* out = outAt;
    std::uint64_t taken = 0;
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    for (std::ptrdiff_t blocks = blocksFitting(in, end, out, limit, 32); blocks > 0;
         blocks = blocks > 1 ? blocks - 1 : blocksFitting(in, end, out, limit, 32)) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i isEquals = _mm256_cmpeq_epi8(text, _mm256_set1_epi8('='));
        const std::uint64_t equals = mask(isEquals);
        const std::uint64_t crs = mask(_mm256_cmpeq_epi8(text, cr));
        if ((equals | crs | taken) == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
            in += 32;
            out += 32;
            continue;
        }
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2));
        const std::uint64_t lfNext = mask(_mm256_cmpeq_epi8(next, lf));
        const bool anyCR = crs != 0 || in[32] == '\r';
        const std::uint64_t crNext = anyCR ? mask(_mm256_cmpeq_epi8(next, cr)) : 0;
        const std::uint64_t lfSecond = anyCR ? mask(_mm256_cmpeq_epi8(second, lf)) : 0;
        __m256i nextHex;
        __m256i secondHex;
        const __m256i high = hexValues(next, nextHex);
        const __m256i low = hexValues(second, secondHex);
        const std::uint64_t notHex =
            mask(_mm256_cmpeq_epi8(_mm256_min_epu8(nextHex, secondHex), _mm256_setzero_si256()));
        BlockPlan plan;
        if (!planBlock(equals, lfNext, crNext, lfSecond, notHex, 32, taken, plan))
            break;
        if (crs != 0) {
            const std::uint64_t blanks = mask(_mm256_or_si256(_mm256_cmpeq_epi8(text, _mm256_set1_epi8(' ')),
                                                              _mm256_cmpeq_epi8(text, _mm256_set1_epi8('\t'))));
            if (crAfterBlank(crs, blanks, in == start || isBlank(in[-1]) ? 1 : 0, plan))
                break;
        }
        const __m256i values =
            _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(high, _mm256_set1_epi8(0x0F)), 4), low);
        out += pack32(_mm256_blendv_epi8(text, values, isEquals), plan.keep, out);
        taken = plan.taken;
        in += 32;
    }
    in += std::popcount(taken);
    setFloor(start, in, out, floor);
    curAt = in;
    outAt = out;
}

#endif

} // namespace

BlockDecode blockDecoder([[maybe_unused]] Vek::CPULevel level)
{
#if defined(QP_SSSE3)
    switch (level) {
    case Vek::CPULevel::AVX512:
    case Vek::CPULevel::AVX2:
        return &decodeAVX2;
    case Vek::CPULevel::SSSE3:
        return &decodeSSSE3;
    case Vek::CPULevel::Scalar:
        break;
    }
#endif
    return nullptr;
}

} // namespace qpvector
