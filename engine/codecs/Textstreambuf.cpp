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
    : below_(below), vectorRuns_(textruns::vectorRuns()), crlf_(lineEnd == LineEnd::CRLF),
      dropBlanks_(dropTrailingBlanks)
{
    char* begin = buffer_.data();
    setg(begin, begin, begin);
    // One byte short, so that the byte handed to overflow always fits behind the others.
    setp(begin, begin + kBufferSize - 1);
}

Textstreambuf::~Textstreambuf()
{
    overflow(traits_type::eof());
}

char* Textstreambuf::convertRun(char*& cur, const char* end, char* out, const char* limit, const char* floor)
{
    while (cur < end && out < limit) {
        if (*cur == '\n' && readCR_) {
            ++cur;
            readCR_ = false;
            continue;
        }
        const auto n = static_cast<std::size_t>(std::min(end - cur, limit - out));
        const std::size_t copied = textruns::copyUntil(cur, n, out, '\r', '\n', vectorRuns_);
        cur += copied;
        out += copied;
        if (copied > 0)
            readCR_ = false;
        if (copied < n) {
            readCR_ = *cur++ == '\r';
            while (dropBlanks_ && out > floor && (out[-1] == ' ' || out[-1] == '\t'))
                --out;
            if (crlf_)
                *out++ = '\r';
            *out++ = '\n';
        }
    }
    return out;
}

int Textstreambuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (below_.source() == nullptr || ended_)
        return traits_type::eof();
    char* const begin = buffer_.data();
    // One byte short of the end, so that a line end always fits.
    const char* const limit = begin + kBufferSize - 1;
    char* out = begin;
    while (out < limit) {
        if (below_.available() == 0 && traits_type::eq_int_type(below_.refill(), traits_type::eof())) {
            ended_ = true;
            break;
        }
        char* cur = below_.gcur();
        out = convertRun(cur, below_.gend(), out, limit, begin);
        below_.setGetPosition(cur);
    }
    setg(begin, begin, out);
    return out > begin ? traits_type::to_int_type(*begin) : traits_type::eof();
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

int Textstreambuf::overflow(int c)
{
    if (below_.source() == nullptr)
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    const bool written = writeLines(below_, pbase(), pptr(), wroteCR_);
    char* begin = buffer_.data();
    setp(begin, begin + kBufferSize - 1);
    if (!written)
        return traits_type::eof();
    return traits_type::not_eof(c);
}

int Textstreambuf::sync()
{
    if (traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof()))
        return -1;
    return below_.pubsync();
}
