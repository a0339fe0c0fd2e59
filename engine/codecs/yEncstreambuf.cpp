// yEncstreambuf: a yEnc body to bytes when read, bytes to yEnc lines when written.
#include "yEncstreambuf.h"

#include "VekCPU.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Sixteen or eight bytes at a time: data characters far outnumber line ends and escapes.
// SSE2 takes 16 where the machine has it; the word code takes the rest and other machines.
using Word = std::uint64_t;
constexpr Word kOnes = 0x0101010101010101u;
constexpr Word kHigh = 0x8080808080808080u;
constexpr Word kLow = 0x7F7F7F7F7F7F7F7Fu;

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
std::size_t convertPlain(const unsigned char* in, char* out, std::size_t room)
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

// A loop: it advances in and out over the blocks it takes, and stops where it cannot take one.
using VectorLoop = void (*)(const unsigned char*& in, const unsigned char* last, char*& out, const char* stop,
                            bool& lineStart);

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

// The loop for this processor, or none: asked at every run, so that tests can lower the level.
VectorLoop vectorLoop()
{
    switch (Vek::cpuLevel()) {
    case Vek::CPULevel::AVX512:
        return hasByteCompress() ? &decodeAVX512 : &decodeAVX2;
    case Vek::CPULevel::AVX2:
        return &decodeAVX2;
    case Vek::CPULevel::SSSE3:
        return &decodeSSSE3;
    case Vek::CPULevel::Scalar:
        break;
    }
    return nullptr;
}

#else

using VectorLoop = void (*)(const unsigned char*&, const unsigned char*, char*&, const char*, bool&);

VectorLoop vectorLoop()
{
    return nullptr;
}

#endif

// After a block the vector loop left, the scalar loop takes this many characters before the
// vector loop tries again: the widest block.
constexpr std::ptrdiff_t kScalarSpan = 64;

constexpr std::array<bool, 256> makeCritical()
{
    std::array<bool, 256> critical{};
    critical[0x00] = critical['\t'] = critical['\n'] = critical['\r'] = critical['.'] = critical['='] = true;
    return critical;
}

constexpr std::array<bool, 256> kCritical = makeCritical();

} // namespace

yEncstreambuf::yEncstreambuf(std::streambuf* target)
    : target_(target), buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize))
{
    char* begin = buffer_.get();
    setg(begin, begin, begin);
    setp(begin, begin + kBufferSize);
}

yEncstreambuf::~yEncstreambuf()
{
    overflow(traits_type::eof());
}

char* yEncstreambuf::decodeRun(char*& cur, const char* end, char* out, const char* limit)
{
    const auto* in = reinterpret_cast<const unsigned char*>(cur);
    const auto* const last = reinterpret_cast<const unsigned char*>(end);
    char* const start = out;
    // No byte beyond the remaining count, so no character beyond the last one needed.
    const char* const stop =
        remaining_ < static_cast<std::uint64_t>(limit - out) ? out + static_cast<std::ptrdiff_t>(remaining_) : limit;
    if (state_ != State::Data && in < last && out < stop) {
        if (state_ == State::EscapeAtLineStart && *in == 'y') {
            // "=y" opens a keyword line: the body ended before its declared size.
            ended_ = true;
            state_ = State::Data;
            cur = const_cast<char*>(reinterpret_cast<const char*>(in));
            return out;
        }
        *out++ = static_cast<char>(*in++ - 64 - 42);
        state_ = State::Data;
        lineStart_ = false;
    }
    const VectorLoop vector = state_ == State::Data ? vectorLoop() : nullptr;
    while (in < last && out < stop) {
        const unsigned char* spanEnd = last;
        if (vector) {
            vector(in, last, out, stop, lineStart_);
            spanEnd = in + std::min(last - in, kScalarSpan);
        }
        if (!decodeScalar(in, spanEnd, last, out, stop))
            break;
    }
    remaining_ -= static_cast<std::uint64_t>(out - start);
    cur = const_cast<char*>(reinterpret_cast<const char*>(in));
    return out;
}

bool yEncstreambuf::decodeScalar(const unsigned char*& inAt, const unsigned char* spanEnd, const unsigned char* last,
                                 char*& outAt, const char* stop)
{
    // Locals, as in the vector loops: the bytes written could alias members and references.
    const unsigned char* in = inAt;
    char* out = outAt;
    bool lineStart = lineStart_;
    bool more = true;
    while (in < spanEnd && out < stop) {
        const std::size_t n =
            convertPlain(in, out, static_cast<std::size_t>(std::min<std::ptrdiff_t>(spanEnd - in, stop - out)));
        in += n;
        out += n;
        if (n != 0)
            lineStart = false;
        if (in >= spanEnd || out == stop)
            break;
        const unsigned char c = *in++;
        if (c == '=') {
            if (in == last) {
                state_ = lineStart ? State::EscapeAtLineStart : State::Escape;
                more = false;
                break;
            }
            if (lineStart && *in == 'y') {
                // "=y" opens a keyword line ("=yend", "=ypart"): a body shorter than its
                // declared size ends here, and the line stays for the owner.
                --in;
                ended_ = true;
                more = false;
                break;
            }
            *out++ = static_cast<char>(*in++ - 64 - 42);
            lineStart = false;
        } else if (c == '\r') {
            // Lines end in CR LF: both go in one step.
            if (in < last && *in == '\n')
                ++in;
            lineStart = true;
        } else if (c == '\n') {
            lineStart = true;
        } else {
            *out++ = static_cast<char>(c - 42);
            lineStart = false;
        }
    }
    inAt = in;
    outAt = out;
    lineStart_ = lineStart;
    return more;
}

int yEncstreambuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    char* const begin = buffer_.get();
    const char* const limit = begin + kBufferSize;
    char* out = begin;
    while (out < limit && remaining_ != 0 && !ended_) {
        if (target_.available() == 0 && traits_type::eq_int_type(target_.refill(), traits_type::eof())) {
            // An "=" at the very end of the input stands for nothing.
            state_ = State::Data;
            break;
        }
        char* cur = target_.gcur();
        out = decodeRun(cur, target_.gend(), out, limit);
        target_.setGetPosition(cur);
    }
    setg(begin, begin, out);
    return out > begin ? traits_type::to_int_type(*begin) : traits_type::eof();
}

int yEncstreambuf::overflow(int c)
{
    if (target_.source() == nullptr)
        return traits_type::eof();
    bool written = true;
    // Each byte takes at most 2 characters, a line end 2 more.
    char text[4096];
    std::size_t n = 0;
    for (const char* in = pbase(); in < pptr(); ++in) {
        if (column_ >= kLineLength) {
            text[n++] = '\r';
            text[n++] = '\n';
            column_ = 0;
        }
        auto e = static_cast<unsigned char>(static_cast<unsigned char>(*in) + 42);
        if (kCritical[e]) {
            text[n++] = '=';
            ++column_;
            e = static_cast<unsigned char>(e + 64);
        }
        text[n++] = static_cast<char>(e);
        ++column_;
        if (n > sizeof text - 4) {
            written =
                target_.sputn(text, static_cast<std::streamsize>(n)) == static_cast<std::streamsize>(n) && written;
            n = 0;
        }
    }
    if (n != 0)
        written = target_.sputn(text, static_cast<std::streamsize>(n)) == static_cast<std::streamsize>(n) && written;
    char* begin = buffer_.get();
    setp(begin, begin + kBufferSize);
    if (!written)
        return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int yEncstreambuf::sync()
{
    if (traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof()))
        return -1;
    return target_.pubsync();
}
