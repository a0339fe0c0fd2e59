// Helpers over stream buffers: copying a stream and reading a line.
#pragma once

#include "Vekstreambuf.h"

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <string_view>

namespace Vek {

// Moves every byte of from into to until from ends; a byte that to refuses is put back into
// from and copying stops. Returns whether any byte was moved; *ended tells whether from ended
// (streams that decode must not be asked for more after their end).
bool copy(std::streambuf& from, std::streambuf& to, bool* ended = nullptr);
// Reads from to its end and drops what it gave.
void drain(std::streambuf& from);

// Reads a line ended by CR, LF or CR LF (not taken into the line), at most limit bytes
// (0: no limit); a line cut at the limit still swallows the line end that follows directly.
// Returns the number of bytes taken into the line.
// *ending, when given, receives the line end that was consumed.
std::size_t getline(std::streambuf& in, std::string& line, std::size_t limit = 0, std::string* ending = nullptr);

// Whether the bytes that in holds next start with prefix, looked at without consuming them. Only
// what the buffer shows at once is compared: a prefix cut by the end of its window is taken as
// matching where the part shown matches.
bool nextStartsWith(std::streambuf& in, std::string_view prefix);

// Whether the next byte of in is the end of the input.
inline bool atEnd(std::streambuf& in)
{
    return std::streambuf::traits_type::eq_int_type(in.sgetc(), std::streambuf::traits_type::eof());
}

// Feeds a whole line, however long, to sink(data, size) in pieces straight from the buffer, then
// consumes its end (CR, LF or CR LF). Returns the line's length. Nothing is held in memory.
template <class Sink>
std::uint64_t scanLine(std::streambuf& in, Sink&& sink)
{
    using Traits = std::streambuf::traits_type;
    std::uint64_t length = 0;
    for (;;) {
        const int c = in.sgetc();
        if (Traits::eq_int_type(c, Traits::eof()))
            return length;
        char* cur = StreambufAccess::gcur(&in);
        char* end = StreambufAccess::gend(&in);
        if (cur == end) {
            // A source without a buffer: byte by byte.
            if (c == '\r' || c == '\n')
                break;
            const char byte = Traits::to_char_type(in.sbumpc());
            sink(&byte, std::size_t{1});
            ++length;
            continue;
        }
        char* stop = cur;
        while (stop < end && *stop != '\r' && *stop != '\n')
            ++stop;
        if (stop > cur)
            sink(static_cast<const char*>(cur), static_cast<std::size_t>(stop - cur));
        length += static_cast<std::uint64_t>(stop - cur);
        StreambufAccess::setGet(&in, StreambufAccess::gbegin(&in), stop, end);
        if (stop < end)
            break;
    }
    if (in.sgetc() == '\r')
        in.sbumpc();
    if (in.sgetc() == '\n')
        in.sbumpc();
    return length;
}

// Reads a whole line but keeps at most keep bytes of it; returns the line's full length.
std::uint64_t readLine(std::streambuf& in, std::string& line, std::size_t keep);

// Skips white space (space, tab, LF, VT, FF, CR); false when the input ends.
bool skipWhiteSpace(std::streambuf& in);
// Reads the next white-space delimited word, keeping at most keep bytes of it.
std::string readWord(std::streambuf& in, std::size_t keep);

} // namespace Vek
