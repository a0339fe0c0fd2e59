// QuotedPrintablestreambuf: quoted-printable text to bytes when read, bytes to it when written.
#include "QuotedPrintablestreambuf.h"

#include "TextRuns.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// No check that it is a digit: any other character counts its code minus 48.
constexpr int hexValue(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        c = static_cast<unsigned char>(c - ('a' - 'A'));
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return c - '0';
}

constexpr std::array<int, 256> kHexValues = [] {
    std::array<int, 256> values{};
    for (std::size_t c = 0; c < values.size(); ++c)
        values[c] = hexValue(static_cast<unsigned char>(c));
    return values;
}();

inline char escaped(unsigned char high, unsigned char low)
{
    return static_cast<char>((kHexValues[high] * 16 + kHexValues[low]) & 0xFF);
}

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Where the spaces and tabs that end out begin, not going below floor.
inline char* blanksStart(char* out, const char* floor)
{
    while (out > floor && isBlank(out[-1]))
        --out;
    return out;
}

#if defined(__x86_64__) || defined(__i386__)

// Left packing of 8 bytes: kPack.shuffles[m] moves the bytes whose bits are set in m to the
// front, in order; kPack.counts[m] is how many there are.
struct PackTables {
    std::array<std::array<std::uint8_t, 8>, 256> shuffles{};
    std::array<std::uint8_t, 256> counts{};
};

constexpr PackTables kPack = [] {
    PackTables tables{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned n = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (mask & (1u << bit))
                tables.shuffles[mask][n++] = static_cast<std::uint8_t>(bit);
        }
        for (unsigned rest = n; rest < 8; ++rest)
            tables.shuffles[mask][rest] = 0x80;
        tables.counts[mask] = static_cast<std::uint8_t>(n);
    }
    return tables;
}();

// The values of hex digits, and which bytes are hex digits (in either case).
__attribute__((target("ssse3,sse4.1"))) inline __m128i hexDigits(__m128i c, __m128i& valid)
{
    const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    valid = _mm_or_si128(isDigit, isLetter);
    return _mm_blendv_epi8(_mm_add_epi8(letter, _mm_set1_epi8(10)), digit, isDigit);
}

// Decodes 16 characters at a time while a block holds no CR and its escapes are two hex
// digits or soft breaks "=" LF, which may take characters of the next block: each escape
// becomes its byte, soft breaks go, and the bytes are packed together. Blocks go 16 characters
// at a time whatever they hold, so that loading one waits on nothing decoded. Anything else
// (a CR, other escapes) is left to the byte loops. Writes at most 16 bytes a block, within
// limit.
__attribute__((target("ssse3,sse4.1"))) void decodeBlocks(const char*& cur, const char* end, char*& out,
                                                          const char* limit, char*& floor)
{
    const char* in = cur;
    char* to = out;
    // Characters at the start of this block that an escape of the last one took.
    unsigned taken = 0;
    // The last block with an escape or a soft break: where its bytes went, which they were.
    char* lastStart = nullptr;
    unsigned lastMarks = 0;
    unsigned lastKeep = 0;
    while (end - in >= 32 && limit - to >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i equals = _mm_cmpeq_epi8(v, _mm_set1_epi8('='));
        const auto equalsMask = static_cast<unsigned>(_mm_movemask_epi8(equals));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))) != 0)
            break;
        if ((equalsMask | taken) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
            in += 16;
            to += 16;
            continue;
        }
        const __m128i first = _mm_alignr_epi8(next, v, 1);
        const __m128i second = _mm_alignr_epi8(next, v, 2);
        const __m128i lineEnd = _mm_cmpeq_epi8(first, _mm_set1_epi8('\n'));
        const unsigned softMask = equalsMask & static_cast<unsigned>(_mm_movemask_epi8(lineEnd));
        const unsigned escapeMask = equalsMask & ~softMask;
        __m128i firstValid;
        __m128i secondValid;
        const __m128i high = hexDigits(first, firstValid);
        const __m128i low = hexDigits(second, secondValid);
        if (escapeMask & ~static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(firstValid, secondValid))))
            break;
        // Masked first: the 16-bit shift moves bits across bytes, and bytes that are no digits
        // hold anything.
        const __m128i values = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(high, _mm_set1_epi8(0x0F)), 4), low);
        const __m128i bytes = _mm_blendv_epi8(v, values, _mm_andnot_si128(lineEnd, equals));
        const unsigned dropped = escapeMask << 1 | escapeMask << 2 | softMask | softMask << 1 | taken;
        const unsigned keep = ~dropped & 0xFFFF;
        const __m128i lowShuffle =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.shuffles[keep & 0xFF].data()));
        const __m128i highShuffle = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.shuffles[keep >> 8].data()));
        char* const start = to;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(bytes, lowShuffle));
        to += kPack.counts[keep & 0xFF];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(_mm_srli_si128(bytes, 8), highShuffle));
        to += kPack.counts[keep >> 8];
        if ((escapeMask | softMask) != 0) {
            // The byte of the last escape may be a space that a CR must not drop, and so may
            // the blanks before a soft break; where that is, is worked out once, at the end.
            lastStart = start;
            lastMarks = escapeMask | softMask;
            lastKeep = keep;
        }
        taken = dropped >> 16;
        in += 16;
    }
    if (lastStart != nullptr) {
        const unsigned upTo = lastKeep & ((2u << (31 - __builtin_clz(lastMarks))) - 1);
        floor = lastStart + kPack.counts[upTo & 0xFF] + kPack.counts[upTo >> 8];
    }
    // The characters the last escape took from the block where the loop stopped.
    cur = in + (taken == 0 ? 0 : taken == 1 ? 1 : 2);
    out = to;
}

#endif

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A soft line break goes in once a line passes this column, which keeps lines within 76.
constexpr int kBreakColumn = 72;

} // namespace

QuotedPrintablestreambuf::QuotedPrintablestreambuf(std::streambuf* below)
    : below_(below), vectorRuns_(textruns::vectorRuns())
{
    char* begin = buffer_.data();
    setg(begin, begin, begin);
    // One byte short, so that the byte handed to overflow always fits behind the others.
    setp(begin, begin + kBufferSize - 1);
}

QuotedPrintablestreambuf::~QuotedPrintablestreambuf()
{
    overflow(traits_type::eof());
}

char* QuotedPrintablestreambuf::decodeRun(char*& position, char* end, char* out, char* limit, char*& lastEscape)
{
    // Locals, which the stores of bytes cannot alias.
    char* cur = position;
    char* floor = lastEscape;
    while (cur < end && out < limit) {
        switch (state_) {
        case State::Text:
            // Runs of text and whole escapes stay in this loop; it leaves when the window or
            // the room ends, or with an escape cut by the end of the window.
            for (;;) {
#if defined(__x86_64__) || defined(__i386__)
                if (vectorRuns_) {
                    const char* from = cur;
                    decodeBlocks(from, end, out, limit, floor);
                    cur = const_cast<char*>(from);
                }
#endif
                // Everything up to the next "=" or CR is copied as it is.
                const auto n = static_cast<std::size_t>(std::min(end - cur, limit - out));
                const std::size_t copied = textruns::copyUntil(cur, n, out, '=', '\r', vectorRuns_);
                cur += copied;
                out += copied;
                if (copied == n)
                    break;
                if (*cur == '\r') {
                    // Spaces and tabs before a CR are padding a gateway may have added.
                    ++cur;
                    out = blanksStart(out, floor);
                    *out++ = '\r';
                } else if (end - cur < 3) {
                    ++cur;
                    state_ = State::Equals;
                    break;
                } else if (cur[1] == '\n' || cur[1] == '\r') {
                    // A soft break: the blanks before it are the text's, whatever follows.
                    cur += cur[1] == '\n' ? 2 : cur[2] == '\n' ? 3 : 2;
                    floor = out;
                } else {
                    // Escapes often come in a row (the bytes of a UTF-8 letter).
                    do {
                        *out++ = escaped(static_cast<unsigned char>(cur[1]), static_cast<unsigned char>(cur[2]));
                        cur += 3;
                    } while (end - cur >= 3 && out < limit && cur[0] == '=' && cur[1] != '\n' && cur[1] != '\r');
                    floor = out;
                }
            }
            break;
        case State::Equals: {
            const auto c = static_cast<unsigned char>(*cur++);
            if (c == '\r' || c == '\n') {
                state_ = c == '\r' ? State::EqualsCR : State::Text;
                floor = out;
            } else {
                high_ = c;
                state_ = State::Digit;
            }
            break;
        }
        case State::EqualsCR:
            if (*cur == '\n')
                ++cur;
            state_ = State::Text;
            break;
        case State::Digit:
            *out++ = escaped(static_cast<unsigned char>(high_), static_cast<unsigned char>(*cur++));
            floor = out;
            state_ = State::Text;
            break;
        }
    }
    position = cur;
    lastEscape = floor;
    return out;
}

int QuotedPrintablestreambuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (below_.source() == nullptr || ended_)
        return traits_type::eof();
    char* const begin = buffer_.data();
    char* const limit = begin + kBufferSize;
    if (held_ != 0)
        std::memmove(begin, egptr(), held_);
    char* out = begin + held_;
    // Spaces and tabs after floor are dropped when a CR follows them; the held ones are.
    char* floor = begin;
    held_ = 0;
    bool atEnd = false;
    while (out < limit) {
        if (below_.available() == 0 && traits_type::eq_int_type(below_.refill(), traits_type::eof())) {
            atEnd = true;
            break;
        }
        char* cur = below_.gcur();
        out = decodeRun(cur, below_.gend(), out, limit, floor);
        below_.setGetPosition(cur);
    }
    char* stop = out;
    char* const mark = blanksStart(out, floor);
    if (atEnd) {
        // An escape cut off by the end of the input gives nothing.
        ended_ = true;
        state_ = State::Text;
    } else if (mark > begin) {
        // Trailing white space waits for the next fill, where a CR may still drop it.
        held_ = static_cast<std::size_t>(out - mark);
        stop = mark;
    }
    setg(begin, begin, stop);
    return stop > begin ? traits_type::to_int_type(*begin) : traits_type::eof();
}

int QuotedPrintablestreambuf::overflow(int c)
{
    if (below_.source() == nullptr)
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    bool written = true;
    char text[4096];
    std::size_t n = 0;
    const auto flushText = [&] {
        if (below_.sputn(text, static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n))
            written = false;
        n = 0;
    };
    for (const char* in = pbase(); in < pptr(); ++in) {
        if (column_ > kBreakColumn) {
            text[n++] = '=';
            text[n++] = '\r';
            text[n++] = '\n';
            column_ = 0;
        }
        const auto b = static_cast<unsigned char>(*in);
        if (b == ' ' || b == '\t' || (b > ' ' && b < 127 && b != '=')) {
            text[n++] = static_cast<char>(b);
        } else {
            text[n++] = '=';
            text[n++] = kHexDigits[b >> 4];
            text[n++] = kHexDigits[b & 15];
            column_ += 2;
        }
        ++column_;
        if (n > sizeof text - 6)
            flushText();
    }
    if (n != 0)
        flushText();
    char* begin = buffer_.data();
    setp(begin, begin + kBufferSize - 1);
    if (!written)
        return traits_type::eof();
    return traits_type::not_eof(c);
}

int QuotedPrintablestreambuf::sync()
{
    if (traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof()))
        return -1;
    return below_.pubsync();
}
