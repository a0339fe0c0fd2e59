// QuotedPrintablestreambuf: quoted-printable text to bytes when read, bytes to it when written.
#include "QuotedPrintablestreambuf.h"

#include <cstring>

namespace {

// Characters that leave the Text state's plain copy.
constexpr std::array<bool, 256> makeSpecial()
{
    std::array<bool, 256> special{};
    special[' '] = special['\t'] = special['\r'] = special['='] = true;
    return special;
}

constexpr std::array<bool, 256> kSpecial = makeSpecial();

// No check that it is a digit: any other character counts its code minus 48.
inline int hexValue(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        c = static_cast<unsigned char>(c - ('a' - 'A'));
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return c - '0';
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A soft line break goes in once a line passes this column, which keeps lines within 76.
constexpr int kBreakColumn = 72;

} // namespace

QuotedPrintablestreambuf::QuotedPrintablestreambuf(std::streambuf* below) : below_(below)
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

char* QuotedPrintablestreambuf::decodeRun(char*& cur, char* end, char* out, char* limit, char*& mark)
{
    while (cur < end && out < limit) {
        switch (state_) {
        case State::Text: {
            const auto c = static_cast<unsigned char>(*cur);
            if (!kSpecial[c]) {
                do
                    *out++ = *cur++;
                while (cur < end && out < limit && !kSpecial[static_cast<unsigned char>(*cur)]);
                mark = out;
                break;
            }
            ++cur;
            if (c == '\r') {
                // Spaces and tabs before a CR are padding a gateway may have added.
                out = mark;
                *out++ = '\r';
                mark = out;
            } else if (c == '=') {
                state_ = State::Equals;
            } else {
                *out++ = static_cast<char>(c);
            }
            break;
        }
        case State::Equals: {
            const auto c = static_cast<unsigned char>(*cur++);
            if (c == '\r') {
                state_ = State::EqualsCR;
            } else if (c == '\n') {
                state_ = State::Text;
            } else {
                high_ = hexValue(c);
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
            *out++ = static_cast<char>((high_ * 16 + hexValue(static_cast<unsigned char>(*cur++))) & 0xFF);
            mark = out;
            state_ = State::Text;
            break;
        }
    }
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
    char* mark = begin;
    held_ = 0;
    bool atEnd = false;
    while (out < limit) {
        if (below_.available() == 0 && traits_type::eq_int_type(below_.refill(), traits_type::eof())) {
            atEnd = true;
            break;
        }
        char* cur = below_.gcur();
        out = decodeRun(cur, below_.gend(), out, limit, mark);
        below_.setGetPosition(cur);
    }
    char* stop = out;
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
