// A stream buffer and an output stream that drop everything written to them.
#pragma once

#include <ostream>
#include <streambuf>

namespace Vek {

class basic_nullstreambuf : public std::streambuf {
public:
    basic_nullstreambuf() { setp(scratch_, scratch_ + sizeof scratch_); }

protected:
    int overflow(int c) override
    {
        setp(scratch_, scratch_ + sizeof scratch_);
        return traits_type::eq_int_type(c, traits_type::eof()) ? 0 : c;
    }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }

private:
    char scratch_[1024];
};

class basic_onullstream : public std::ostream {
public:
    basic_onullstream() : std::ostream(&buffer_) {}

private:
    basic_nullstreambuf buffer_;
};

} // namespace Vek
