// yEncstreambuf: a yEnc body to bytes when read, bytes to yEnc lines when written.
#include "yEncstreambuf.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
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

constexpr std::array<bool, 256> makeCritical()
{
    std::array<bool, 256> critical{};
    critical[0x00] = critical['\t'] = critical['\n'] = critical['\r'] = critical['.'] = critical['='] = true;
    return critical;
}

constexpr std::array<bool, 256> kCritical = makeCritical();

} // namespace

yEncstreambuf::yEncstreambuf(std::streambuf* target) : target_(target)
{
    char* begin = buffer_.data();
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
    while (in < last && out < stop) {
        const std::size_t n =
            convertPlain(in, out, static_cast<std::size_t>(std::min<std::ptrdiff_t>(last - in, stop - out)));
        in += n;
        out += n;
        if (n != 0)
            lineStart_ = false;
        if (in == last || out == stop)
            break;
        const unsigned char c = *in++;
        if (c == '=') {
            if (in == last) {
                state_ = lineStart_ ? State::EscapeAtLineStart : State::Escape;
                break;
            }
            if (lineStart_ && *in == 'y') {
                // "=y" opens a keyword line ("=yend", "=ypart"): a body shorter than its
                // declared size ends here, and the line stays for the owner.
                --in;
                ended_ = true;
                break;
            }
            *out++ = static_cast<char>(*in++ - 64 - 42);
            lineStart_ = false;
        } else if (c == '\r') {
            // Lines end in CR LF: both go in one step.
            if (in < last && *in == '\n')
                ++in;
            lineStart_ = true;
        } else if (c == '\n') {
            lineStart_ = true;
        } else {
            *out++ = static_cast<char>(c - 42);
            lineStart_ = false;
        }
    }
    remaining_ -= static_cast<std::uint64_t>(out - start);
    cur = const_cast<char*>(reinterpret_cast<const char*>(in));
    return out;
}

int yEncstreambuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    char* const begin = buffer_.data();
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
    char* begin = buffer_.data();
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
