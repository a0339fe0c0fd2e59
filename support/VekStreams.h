// Helpers over stream buffers: copying a stream and reading a line.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

namespace Vek {

// Moves every byte of from into to until from ends; a byte that to refuses is put back into
// from and copying stops. Returns whether any byte was moved.
bool copy(std::streambuf& from, std::streambuf& to);

// Reads a line ended by CR, LF or CR LF (not taken into the line), at most limit bytes
// (0: no limit); a line cut at the limit still swallows the line end that follows directly.
// Returns the number of bytes taken into the line.
std::size_t getline(std::streambuf& in, std::string& line, std::size_t limit = 0);

// Whether the next byte of in is the end of the input.
inline bool atEnd(std::streambuf& in)
{
    return std::streambuf::traits_type::eq_int_type(in.sgetc(), std::streambuf::traits_type::eof());
}

} // namespace Vek
