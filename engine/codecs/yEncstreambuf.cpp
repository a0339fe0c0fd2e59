// yEncstreambuf: a yEnc body to bytes when read, bytes to yEnc lines when written.
#include "yEncstreambuf.h"

#include "yEncVector.h"

#include <algorithm>
#include <array>

namespace {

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

yEncstreambuf::yEncstreambuf(std::streambuf* target) : TextCodecbuf(target, {kBufferSize, kBufferSize, kBufferSize})
{
}

yEncstreambuf::~yEncstreambuf()
{
    writePending();
}

char* yEncstreambuf::decodeStep(char*& cur, const char* end, char* out, const char* limit, Decoding& state,
                                 yencvector::BlockDecode vector)
{
    const auto* in = reinterpret_cast<const unsigned char*>(cur);
    const auto* const last = reinterpret_cast<const unsigned char*>(end);
    char* const start = out;
    // No byte beyond the remaining count, so no character beyond the last one needed.
    const char* const stop =
        state.remaining < static_cast<std::uint64_t>(limit - out) ? out + static_cast<std::ptrdiff_t>(state.remaining) : limit;
    if (state.state != State::Data && in < last && out < stop) {
        if (state.state == State::EscapeAtLineStart && *in == 'y') {
            // "=y" opens a keyword line: the body ended before its declared size.
            state.ended = true;
            state.state = State::Data;
            cur = const_cast<char*>(reinterpret_cast<const char*>(in));
            return out;
        }
        *out++ = static_cast<char>(*in++ - 64 - 42);
        state.state = State::Data;
        state.lineStart = false;
    }
    while (in < last && out < stop) {
        const unsigned char* spanEnd = last;
        if (vector) {
            vector(in, last, out, stop, state.lineStart);
            spanEnd = in + std::min(last - in, kScalarSpan);
        }
        if (!decodeScalar(in, spanEnd, last, out, stop, state))
            break;
    }
    state.remaining -= static_cast<std::uint64_t>(out - start);
    cur = const_cast<char*>(reinterpret_cast<const char*>(in));
    return out;
}

bool yEncstreambuf::decodeScalar(const unsigned char*& inAt, const unsigned char* spanEnd, const unsigned char* last,
                                 char*& outAt, const char* stop, Decoding& state)
{
    // Locals, as in the vector loops: the bytes written could alias members and references.
    const unsigned char* in = inAt;
    char* out = outAt;
    bool lineStart = state.lineStart;
    bool more = true;
    while (in < spanEnd && out < stop) {
        const std::size_t n =
            yencvector::convertPlain(in, out, static_cast<std::size_t>(std::min<std::ptrdiff_t>(spanEnd - in, stop - out)));
        in += n;
        out += n;
        if (n != 0)
            lineStart = false;
        if (in >= spanEnd || out == stop)
            break;
        const unsigned char c = *in++;
        if (c == '=') {
            if (in == last) {
                state.state = lineStart ? State::EscapeAtLineStart : State::Escape;
                more = false;
                break;
            }
            if (lineStart && *in == 'y') {
                // "=y" opens a keyword line ("=yend", "=ypart"): a body shorter than its
                // declared size ends here, and the line stays for the owner.
                --in;
                state.ended = true;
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
    state.lineStart = lineStart;
    return more;
}

// Flattened: the fill loop, the hooks and the step make one function, as a loop of its own would.
[[gnu::flatten]] int yEncstreambuf::underflow()
{
    return fill(*this);
}

bool yEncstreambuf::step(Vek::basic_streambuf& in, char*& out, const char* limit)
{
    char* cur = in.gcur();
    // Asked at every run, so that tests can lower the level.
    out = decodeStep(cur, in.gend(), out, limit, decoding_, yencvector::blockDecoder());
    in.setGetPosition(cur);
    return true;
}

bool yEncstreambuf::more(const char* out, const char* limit) const
{
    return out < limit && decoding_.remaining != 0 && !decoding_.ended;
}

char* yEncstreambuf::inputEnded(char* out, const char*)
{
    // An "=" at the very end of the input stands for nothing.
    decoding_.state = State::Data;
    return out;
}

bool yEncstreambuf::encode(const char* begin, const char* end)
{
    bool written = true;
    // Each byte takes at most 2 characters, a line end 2 more.
    char text[4096];
    std::size_t n = 0;
    for (const char* in = begin; in < end; ++in) {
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
                lineWriter().sputn(text, static_cast<std::streamsize>(n)) == static_cast<std::streamsize>(n) && written;
            n = 0;
        }
    }
    if (n != 0)
        written = lineWriter().sputn(text, static_cast<std::streamsize>(n)) == static_cast<std::streamsize>(n) && written;
    return written;
}
