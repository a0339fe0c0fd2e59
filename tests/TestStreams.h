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
