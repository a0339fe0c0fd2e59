// QuotedPrintablestreambuf: quoted-printable text to bytes when read, bytes to it when written.
#include "QuotedPrintablestreambuf.h"

#include "QuotedPrintableVector.h"
#include "TextRuns.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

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

inline bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// "=" LF, "=" CR or "=" CR LF at the end of the last characters.
bool endsInSoftBreak(const char* tail, std::size_t size)
{
    const std::string_view last(tail, size);
    return last.ends_with("=\n") || last.ends_with("=\r") || last.ends_with("=\r\n");
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A soft line break goes in once a line passes this column, which keeps lines within 76.
constexpr int kBreakColumn = 72;

} // namespace

QuotedPrintablestreambuf::QuotedPrintablestreambuf(std::streambuf* below)
    : TextCodecbuf(below, {kBufferSize, kBufferSize, kBufferSize}), floor_(buffer())
{
    decoding_.runs = textruns::vectorRuns();
    decoding_.blocks = qpvector::blockDecoder();
}

QuotedPrintablestreambuf::~QuotedPrintablestreambuf()
{
    writePending();
}

char* QuotedPrintablestreambuf::decodeStep(char*& position, const char* end, char* out, const char* limit,
                                           char*& lastEscape, Decoding& decoding)
{
    // Locals, which the stores of bytes cannot alias.
    char* cur = position;
    char* floor = lastEscape;
    State state = decoding.state;
    const qpvector::BlockDecode blocks = decoding.blocks;
    const textruns::Runs runs = decoding.runs;
    while (cur < end && out < limit) {
        switch (state) {
        case State::Text:
            // Runs of text and whole escapes stay in this loop; it leaves when the window or
            // the room ends, or with an escape cut by the end of the window.
            for (;;) {
                if (blocks != nullptr) {
                    const char* from = cur;
                    blocks(from, end, out, limit, floor);
                    cur = const_cast<char*>(from);
                }
                // Everything up to the next "=" or CR is copied as it is.
                const auto n = static_cast<std::size_t>(std::min(end - cur, limit - out));
                const std::size_t copied = textruns::copyUntil(cur, n, out, '=', '\r', runs);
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
                    state = State::Equals;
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
                state = c == '\r' ? State::EqualsCR : State::Text;
                floor = out;
            } else {
                decoding.high = c;
                state = State::Digit;
            }
            break;
        }
        case State::EqualsCR:
            if (*cur == '\n')
                ++cur;
            state = State::Text;
            break;
        case State::Digit:
            *out++ = escaped(static_cast<unsigned char>(decoding.high), static_cast<unsigned char>(*cur++));
            floor = out;
            state = State::Text;
            break;
        }
    }
    position = cur;
    lastEscape = floor;
    decoding.state = state;
    return out;
}

void QuotedPrintablestreambuf::rememberTail(const char* from, const char* to)
{
    const auto n = static_cast<std::size_t>(to - from);
    if (n >= sizeof tail_) {
        std::memcpy(tail_, to - sizeof tail_, sizeof tail_);
        tailSize_ = sizeof tail_;
        return;
    }
    const std::size_t keep = std::min(tailSize_, sizeof tail_ - n);
    std::memmove(tail_, tail_ + tailSize_ - keep, keep);
    std::memcpy(tail_ + keep, from, n);
    tailSize_ = keep + n;
}

// Flattened: the fill loop, the hooks and the step make one function, as a loop of its own would.
[[gnu::flatten]] int QuotedPrintablestreambuf::underflow()
{
    return fill(*this);
}

bool QuotedPrintablestreambuf::step(Vek::basic_streambuf& in, char*& out, const char* limit)
{
    char* cur = in.gcur();
    const char* const from = cur;
    out = decodeStep(cur, in.gend(), out, limit, floor_, decoding_);
    in.setGetPosition(cur);
    rememberTail(from, cur);
    return true;
}

bool QuotedPrintablestreambuf::more(const char* out, const char* limit) const
{
    return out < limit && !ended_;
}

char* QuotedPrintablestreambuf::inputEnded(char* out, const char*)
{
    endedMidLine_ = tailSize_ != 0 && (decoding_.state != State::Text || !isLineEnd(tail_[tailSize_ - 1]) ||
                                       endsInSoftBreak(tail_, tailSize_));
    // An escape cut off by the end of the input gives nothing.
    ended_ = true;
    decoding_.state = State::Text;
    return out;
}

char* QuotedPrintablestreambuf::release(char* begin, char* out, bool ended)
{
    char* const mark = blanksStart(out, floor_);
    // The next fill starts with what this one holds back, and a CR may drop it.
    floor_ = begin;
    // Trailing white space waits for the next fill, where a CR may still drop it.
    return !ended && mark > begin ? mark : out;
}

bool QuotedPrintablestreambuf::encode(const char* begin, const char* end)
{
    bool written = true;
    char text[4096];
    std::size_t n = 0;
    const auto flushText = [&] {
        if (lineWriter().sputn(text, static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n))
            written = false;
        n = 0;
    };
    for (const char* in = begin; in < end; ++in) {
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
    return written;
}
