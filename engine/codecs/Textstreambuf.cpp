// Textstreambuf: text whose line ends all become CR LF (or LF, when read so), when read and when
// written.
#include "Textstreambuf.h"

#include "TextRuns.h"

#include <algorithm>

namespace {

inline bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

constexpr char kLineEnd[] = "\r\n";

} // namespace

Textstreambuf::Textstreambuf(std::streambuf* below, LineEnd lineEnd, bool dropTrailingBlanks)
    // One byte short of the end, so that a line end always fits.
    : TextCodecbuf(below, {kBufferSize, kBufferSize - 1, kBufferSize})
{
    decoding_.crlf = lineEnd == LineEnd::CRLF;
    decoding_.dropBlanks = dropTrailingBlanks;
    decoding_.runs = textruns::vectorRuns();
}

Textstreambuf::~Textstreambuf()
{
    writePending();
}

char* Textstreambuf::convertStep(char*& cur, const char* end, char* out, const char* limit, const char* floor,
                                 Decoding& state)
{
    while (cur < end && out < limit) {
        if (*cur == '\n' && state.afterCR) {
            ++cur;
            state.afterCR = false;
            continue;
        }
        const auto n = static_cast<std::size_t>(std::min(end - cur, limit - out));
        const std::size_t copied = textruns::copyUntil(cur, n, out, '\r', '\n', state.runs);
        cur += copied;
        out += copied;
        if (copied > 0)
            state.afterCR = false;
        if (copied < n) {
            state.afterCR = *cur++ == '\r';
            while (state.dropBlanks && out > floor && (out[-1] == ' ' || out[-1] == '\t'))
                --out;
            if (state.crlf)
                *out++ = '\r';
            *out++ = '\n';
        }
    }
    return out;
}

// Flattened: the fill loop, the hooks and the step make one function, as a loop of its own would.
[[gnu::flatten]] int Textstreambuf::underflow()
{
    return fill(*this);
}

bool Textstreambuf::step(Vek::basic_streambuf& in, char*& out, const char* limit)
{
    char* cur = in.gcur();
    out = convertStep(cur, in.gend(), out, limit, buffer(), decoding_);
    in.setGetPosition(cur);
    return true;
}

bool Textstreambuf::more(const char* out, const char* limit) const
{
    return out < limit && !ended_;
}

char* Textstreambuf::inputEnded(char* out, const char*)
{
    ended_ = true;
    return out;
}

bool Textstreambuf::writeLines(std::streambuf& below, const char* begin, const char* end, bool& afterCR)
{
    if (begin == end)
        return true;
    // Joining across calls keeps a CR LF one line end however the writer's flushes cut it.
    if (afterCR && *begin == '\n')
        ++begin;
    afterCR = end[-1] == '\r';
    const auto put = [&below](const char* from, const char* to) {
        const std::streamsize n = to - from;
        return n == 0 || below.sputn(from, n) == n;
    };
    // Runs of text and of CR LF pairs go down in one piece; only a lone CR or LF breaks them.
    const char* run = begin;
    for (const char* cur = begin; cur < end; ++cur) {
        if (!isLineEnd(*cur))
            continue;
        if (*cur == '\r' && cur + 1 < end && cur[1] == '\n') {
            ++cur;
            continue;
        }
        if (!put(run, cur) || !put(kLineEnd, kLineEnd + 2))
            return false;
        run = cur + 1;
    }
    return put(run, end);
}

bool Textstreambuf::encode(const char* begin, const char* end)
{
    return writeLines(lineWriter(), begin, end, wroteCR_);
}
