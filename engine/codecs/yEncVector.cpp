// The vector loops of yEnc reading: SSSE3, AVX2 and AVX-512 blocks of 16, 32 and 64 characters.
#include "yEncVector.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace yencvector {

namespace {

// The vector loops decode a block of 16, 32 or 64 characters at a time, and leave to the
// scalar loop the blocks they cannot take: "==" (an escaped "=", which no encoder writes) and a
// keyword line. Their state between blocks is only whether the next character starts a line:
// an "=" ending a block is left for the next block, so an escape never straddles two.
struct BlockPlan {
    std::uint64_t keep = 0;    // characters that give a byte
    std::uint64_t escaped = 0; // characters after an "=", worth 64 less
    unsigned consumed = 0;     // characters taken from the block
    bool lineStart = false;    // the character after them starts a line
};

// Bit i of each mask is character i of a block of width characters: equals marks "=", ends CR
// and LF, ys "y". False for a block that the scalar loop must take.
inline bool planBlock(std::uint64_t equals, std::uint64_t ends, std::uint64_t ys, unsigned width, bool lineStart,
                      BlockPlan& plan)
{
    const std::uint64_t all = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
    const std::uint64_t top = std::uint64_t{1} << (width - 1);
    const std::uint64_t escaped = equals << 1 & all;
    if ((equals & escaped) != 0)
        return false;
    // An escaped CR or LF is data, not a line end.
    const std::uint64_t lineEnds = ends & ~escaped;
    const std::uint64_t starts = (lineEnds << 1 | (lineStart ? 1u : 0u)) & all;
    if ((equals & starts & ys >> 1) != 0)
        return false;
    plan.keep = ~(equals | lineEnds) & all;
    plan.escaped = escaped;
    if ((equals & top) != 0) {
        plan.consumed = width - 1;
        plan.lineStart = (starts & top) != 0;
    } else {
        plan.consumed = width;
        plan.lineStart = (lineEnds & top) != 0;
    }
    return true;
}

#if defined(__x86_64__) || defined(__i386__)

// Shuffle indices that gather the bytes marked in an 8-bit mask to the front, in order.
constexpr std::array<std::uint64_t, 256> makeCompaction()
{
    std::array<std::uint64_t, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned at = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((mask & 1u << bit) != 0)
                table[mask] |= std::uint64_t{bit} << (8 * at++);
        }
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> kCompaction = makeCompaction();

#define YENC_SSSE3 "ssse3,sse4.1,popcnt"
#define YENC_AVX2 "avx2,bmi2,popcnt"
#define YENC_AVX512 "avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2,popcnt"

// Writes the bytes of a 16-byte register marked in keep, in order, 16 bytes at out: those past
// the kept ones are scratch. Returns how many were kept.
__attribute__((target(YENC_SSSE3))) inline unsigned compact16(__m128i bytes, unsigned keep, char* out)
{
    const unsigned low = keep & 0xFF;
    const unsigned high = keep >> 8 & 0xFF;
    const __m128i order = _mm_set_epi64x(static_cast<long long>(kCompaction[high] + 0x0808080808080808u),
                                         static_cast<long long>(kCompaction[low]));
    const __m128i packed = _mm_shuffle_epi8(bytes, order);
    const auto lowCount = static_cast<unsigned>(__builtin_popcount(low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + lowCount), _mm_unpackhi_epi64(packed, packed));
    return lowCount + static_cast<unsigned>(__builtin_popcount(high));
}

__attribute__((target(YENC_SSSE3))) void decodeSSSE3(const unsigned char*& inAt, const unsigned char* last, char*& outAt,
                                                     const char* stop, bool& lineStartAt)
{
    // Locals: stores through char* could otherwise change the callers' pointers for all the
    // compiler knows, and it would reload them after every block.
    const unsigned char* in = inAt;
    char* out = outAt;
    bool lineStart = lineStartAt;
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i y = _mm_set1_epi8('y');
    const __m128i offset = _mm_set1_epi8(42);
    const __m128i escape = _mm_set1_epi8(64);
    // Room for a whole block, with output to spare so that the count is never reached here.
    while (last - in >= 16 && stop - out > 16) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i isEquals = _mm_cmpeq_epi8(text, equals);
        const __m128i isEnd = _mm_or_si128(_mm_cmpeq_epi8(text, cr), _mm_cmpeq_epi8(text, lf));
        __m128i bytes = _mm_sub_epi8(text, offset);
        if (_mm_movemask_epi8(_mm_or_si128(isEquals, isEnd)) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
            in += 16;
            out += 16;
            lineStart = false;
            continue;
        }
        BlockPlan plan;
        if (!planBlock(static_cast<unsigned>(_mm_movemask_epi8(isEquals)),
                       static_cast<unsigned>(_mm_movemask_epi8(isEnd)),
                       static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, y))), 16, lineStart, plan))
            break;
        bytes = _mm_sub_epi8(bytes, _mm_and_si128(_mm_slli_si128(isEquals, 1), escape));
        out += compact16(bytes, static_cast<unsigned>(plan.keep), out);
        in += plan.consumed;
        lineStart = plan.lineStart;
    }
    inAt = in;
    outAt = out;
    lineStartAt = lineStart;
}

__attribute__((target(YENC_AVX2))) void decodeAVX2(const unsigned char*& inAt, const unsigned char* last, char*& outAt,
                                                   const char* stop, bool& lineStartAt)
{
    // Locals: stores through char* could otherwise change the callers' pointers for all the
    // compiler knows, and it would reload them after every block.
    const unsigned char* in = inAt;
    char* out = outAt;
    bool lineStart = lineStartAt;
    const __m256i equals = _mm256_set1_epi8('=');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i y = _mm256_set1_epi8('y');
    const __m256i offset = _mm256_set1_epi8(42);
    const __m256i escape = _mm256_set1_epi8(64);
    while (last - in >= 32 && stop - out > 32) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i isEquals = _mm256_cmpeq_epi8(text, equals);
        const __m256i isEnd = _mm256_or_si256(_mm256_cmpeq_epi8(text, cr), _mm256_cmpeq_epi8(text, lf));
        __m256i bytes = _mm256_sub_epi8(text, offset);
        if (_mm256_testz_si256(_mm256_or_si256(isEquals, isEnd), _mm256_or_si256(isEquals, isEnd))) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
            in += 32;
            out += 32;
            lineStart = false;
            continue;
        }
        BlockPlan plan;
        if (!planBlock(static_cast<std::uint32_t>(_mm256_movemask_epi8(isEquals)),
                       static_cast<std::uint32_t>(_mm256_movemask_epi8(isEnd)),
                       static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(text, y))), 32, lineStart,
                       plan))
            break;
        // The "=" marks one byte on, across the two halves: byte i of after is byte i - 1 of isEquals.
        const __m256i after =
            _mm256_alignr_epi8(isEquals, _mm256_permute2x128_si256(isEquals, isEquals, 0x08), 15);
        bytes = _mm256_sub_epi8(bytes, _mm256_and_si256(after, escape));
        const auto keep = static_cast<unsigned>(plan.keep);
        out += compact16(_mm256_castsi256_si128(bytes), keep & 0xFFFF, out);
        out += compact16(_mm256_extracti128_si256(bytes, 1), keep >> 16, out);
        in += plan.consumed;
        lineStart = plan.lineStart;
    }
    inAt = in;
    outAt = out;
    lineStartAt = lineStart;
}

__attribute__((target(YENC_AVX512))) void decodeAVX512(const unsigned char*& inAt, const unsigned char* last,
                                                       char*& outAt, const char* stop, bool& lineStartAt)
{
    // Locals: stores through char* could otherwise change the callers' pointers for all the
    // compiler knows, and it would reload them after every block.
    const unsigned char* in = inAt;
    char* out = outAt;
    bool lineStart = lineStartAt;
    const __m512i equals = _mm512_set1_epi8('=');
    const __m512i cr = _mm512_set1_epi8('\r');
    const __m512i lf = _mm512_set1_epi8('\n');
    const __m512i y = _mm512_set1_epi8('y');
    const __m512i offset = _mm512_set1_epi8(42);
    const __m512i escape = _mm512_set1_epi8(64);
    while (last - in >= 64 && stop - out > 64) {
        const __m512i text = _mm512_loadu_si512(in);
        const __mmask64 isEquals = _mm512_cmpeq_epi8_mask(text, equals);
        const __mmask64 isEnd = _mm512_cmpeq_epi8_mask(text, cr) | _mm512_cmpeq_epi8_mask(text, lf);
        __m512i bytes = _mm512_sub_epi8(text, offset);
        if ((isEquals | isEnd) == 0) {
            _mm512_storeu_si512(out, bytes);
            in += 64;
            out += 64;
            lineStart = false;
            continue;
        }
        BlockPlan plan;
        if (!planBlock(isEquals, isEnd, _mm512_cmpeq_epi8_mask(text, y), 64, lineStart, plan))
            break;
        bytes = _mm512_mask_sub_epi8(bytes, plan.escaped, bytes, escape);
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(plan.keep, bytes));
        out += __builtin_popcountll(plan.keep);
        in += plan.consumed;
        lineStart = plan.lineStart;
    }
    inAt = in;
    outAt = out;
    lineStartAt = lineStart;
}

bool hasByteCompress()
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512vbmi2") != 0;
    }();
    return available;
}

#endif

} // namespace

BlockDecode blockDecoder([[maybe_unused]] Vek::CPULevel level)
{
#if defined(__x86_64__) || defined(__i386__)
    switch (level) {
    case Vek::CPULevel::AVX512:
        return hasByteCompress() ? &decodeAVX512 : &decodeAVX2;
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

} // namespace yencvector
