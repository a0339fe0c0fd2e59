// Helpers over stream buffers: copying a stream and reading a line.
#include "VekStreams.h"

#include "Veknullstreambuf.h"
#include "Vekstreambuf.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vek {

using Traits = std::streambuf::traits_type;
using Access = StreambufAccess;

namespace {

// The first CR or LF in [begin, end), or end: 16 bytes at a time with SSE2 (part of every
// x86-64 processor) where a byte loop would take a step per character of every line read.
char* findLineEnd(char* begin, char* end)
{
#if defined(__SSE2__)
    // Each 16-byte load is compared with CR and LF; movemask sets one bit per matching byte, and
    // ctz picks the lowest: found 0x20 gives begin + 5.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - begin >= 16; begin += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
        const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (found != 0)
            return begin + __builtin_ctz(static_cast<unsigned>(found));
    }
#endif
    // Handles the tail under 16 bytes, or every byte without SSE2.
    while (begin < end && *begin != '\r' && *begin != '\n')
        ++begin;
    return begin;
}

} // namespace

void drain(std::streambuf& from)
{
    // Everything is copied into a sink that discards it.
    basic_onullstream sink;
    copy(from, *sink.rdbuf());
}

bool copy(std::streambuf& from, std::streambuf& to, bool* ended)
{
    bool moved = false;
    if (ended)
        *ended = false;
    for (;;) {
        const int c = from.sgetc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            if (ended)
                *ended = true;
            return moved;
        }
        char* cur = Access::gcur(&from);
        char* end = Access::gend(&from);
        // The whole window goes to sputn at once; on a short write only the written part is
        // consumed. For n 100 and written 60, 40 bytes stay in from.
        if (cur < end) {
            const std::streamsize n = end - cur;
            const std::streamsize written = to.sputn(cur, n);
            if (written > 0) {
                Access::setGet(&from, Access::gbegin(&from), cur + written, end);
                moved = true;
            }
            if (written < n)
                return moved;
        } else {
            // A source without a buffer: byte by byte.
            const int b = from.sbumpc();
            if (Traits::eq_int_type(to.sputc(Traits::to_char_type(b)), Traits::eof())) {
                // The refused byte is put back, so from loses nothing that to did not take.
                from.sputbackc(Traits::to_char_type(b));
                return moved;
            }
            moved = true;
        }
    }
}

std::size_t getline(std::streambuf& in, std::string& line, std::size_t limit, std::string* ending)
{
    line.clear();
    if (ending)
        ending->clear();
    for (;;) {
        int c = in.sgetc();
        if (Traits::eq_int_type(c, Traits::eof()))
            return line.size();
        char* cur = Access::gcur(&in);
        char* end = Access::gend(&in);
        if (cur == end) {
            // A source without a buffer: byte by byte.
            if (c == '\r' || c == '\n' || (limit && line.size() >= limit))
                break;
            line += Traits::to_char_type(in.sbumpc());
            continue;
        }
        std::size_t n = static_cast<std::size_t>(end - cur);
        // The chunk is capped to what the limit leaves: limit 10 with 7 bytes taken allows 3.
        if (limit && n > limit - line.size())
            n = limit - line.size();
        char* last = cur + n;
        char* stop = findLineEnd(cur, last);
        line.append(cur, stop);
        Access::setGet(&in, Access::gbegin(&in), stop, end);
        // stop < last means CR or LF was found; it is left unread for the line-end loop below.
        if (stop < last || (limit && line.size() >= limit))
            break;
    }
    // The line end: one CR, then one LF.
    for (const char end : {'\r', '\n'}) {
        // CR then LF is checked, so LF CR consumes only the LF and the CR ends an empty next line.
        if (in.sgetc() == end) {
            in.sbumpc();
            if (ending)
                *ending += end;
        }
    }
    return line.size();
}

std::uint64_t readLine(std::streambuf& in, std::string& line, std::size_t keep)
{
    line.clear();
    // scanLine counts the full length; only the first keep bytes reach line.
    return scanLine(in, [&](const char* data, std::size_t size) {
        if (line.size() < keep)
            line.append(data, std::min(size, keep - line.size()));
    });
}

namespace {

bool isWhiteSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool nextStartsWith(std::streambuf& in, std::string_view prefix)
{
    // At the end of input only the empty prefix matches.
    if (Traits::eq_int_type(in.sgetc(), Traits::eof()))
        return prefix.empty();
    const char* cur = StreambufAccess::gcur(&in);
    const auto shown = std::min(prefix.size(), static_cast<std::size_t>(StreambufAccess::gend(&in) - cur));
    return std::string_view(cur, shown) == prefix.substr(0, shown);
}

bool skipWhiteSpace(std::streambuf& in)
{
    int c = in.sgetc();
    while (isWhiteSpace(c)) {
        in.sbumpc();
        c = in.sgetc();
    }
    // False only when skipping reached the end of input.
    return !Traits::eq_int_type(c, Traits::eof());
}

std::string readWord(std::streambuf& in, std::size_t keep)
{
    std::string word;
    if (!skipWhiteSpace(in))
        return word;
    for (int c = in.sgetc(); !Traits::eq_int_type(c, Traits::eof()) && !isWhiteSpace(c); c = in.sgetc()) {
        // Bytes past keep are still consumed, so the whole word is passed over.
        if (word.size() < keep)
            word += Traits::to_char_type(c);
        in.sbumpc();
    }
    return word;
}

} // namespace Vek
