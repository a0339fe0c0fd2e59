// Stream buffers for tests: a source that hands out 1, 2, 3 ... bytes at a time, and helpers.
#pragma once

#include <algorithm>
#include <streambuf>
#include <string>

namespace test {

// Bugs live at buffer edges: each refill shows a window one byte longer than the last
// (wrapping at maxStep), so every split of the input gets exercised.
class DribbleBuf : public std::streambuf {
public:
    explicit DribbleBuf(std::string data, std::size_t maxStep = 7) : data_(std::move(data)), maxStep_(maxStep)
    {
        setg(data_.data(), data_.data(), data_.data());
    }
    std::size_t refills() const { return refills_; }

protected:
    int underflow() override
    {
        char* end = data_.data() + data_.size();
        if (egptr() >= end)
            return traits_type::eof();
        step_ = step_ % maxStep_ + 1;
        ++refills_;
        char* next = std::min(egptr() + step_, end);
        setg(data_.data(), egptr(), next);
        return traits_type::to_int_type(*gptr());
    }

    // Seeks relative to the read position, as a file would allow.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        const off_type base = dir == std::ios_base::beg ? 0
                              : dir == std::ios_base::cur ? gptr() - data_.data()
                                                          : static_cast<off_type>(data_.size());
        const off_type target = base + off;
        if (target < 0 || target > static_cast<off_type>(data_.size()))
            return pos_type(off_type(-1));
        setg(data_.data(), data_.data() + target, data_.data() + target);
        return pos_type(target);
    }

private:
    std::string data_;
    std::size_t maxStep_;
    std::size_t step_ = 0;
    std::size_t refills_ = 0;
};

// Everything left in a stream buffer.
inline std::string readAll(std::streambuf& in)
{
    std::string out;
    for (int c = in.sbumpc(); c != std::streambuf::traits_type::eof(); c = in.sbumpc())
        out += static_cast<char>(c);
    return out;
}

} // namespace test
