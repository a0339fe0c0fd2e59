// QuotedPrintablestreambuf: quoted-printable text to bytes when read, bytes to it when written.
#include "QuotedPrintablestreambuf.h"

#include "QuotedPrintableVector.h"
#include "TextRuns.h"

#include <algorithm>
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
    : below_(below), vectorRuns_(textruns::vectorRuns()), blocks_(qpvector::blockDecoder())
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
    const qpvector::BlockDecode blocks = blocks_;
    while (cur < end && out < limit) {
        switch (state_) {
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
        const char* const from = cur;
        out = decodeRun(cur, below_.gend(), out, limit, floor);
        below_.setGetPosition(cur);
        rememberTail(from, cur);
    }
    char* stop = out;
    char* const mark = blanksStart(out, floor);
    if (atEnd) {
        endedMidLine_ = tailSize_ != 0 && (state_ != State::Text || !isLineEnd(tail_[tailSize_ - 1]) ||
                                           endsInSoftBreak(tail_, tailSize_));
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
