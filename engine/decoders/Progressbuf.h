// The filter through which a top-level decoder reads its input and reports how far it has got.
#pragma once

#include "Vekstreambuf.h"

#include <algorithm>
#include <cstdint>

// Hands the input out in chunks and reports the percentage read before each one.
template <class Interface>
class Progressbuf : public std::streambuf, public Vek::DirectSource {
public:
    Progressbuf(std::streambuf* source, Interface* interface, std::uint64_t total, std::uint64_t chunk)
        : inner_(source), interface_(interface), total_(total), chunk_(chunk)
    {
        // Empty at first, so that the first read reports 0% before any byte is handed out.
        setg(inner_.gcur(), inner_.gcur(), inner_.gcur());
    }
    ~Progressbuf() override { inner_.advance(static_cast<std::size_t>(gptr() - eback())); }
    Progressbuf(const Progressbuf&) = delete;
    Progressbuf& operator=(const Progressbuf&) = delete;

    // Passes the input on in the same chunks, reporting before each.
    std::int64_t passTo(int fd, std::uint64_t n) override
    {
        const auto used = static_cast<std::size_t>(gptr() - eback());
        position_ += used;
        inner_.advance(used);
        setg(inner_.gcur(), inner_.gcur(), inner_.gcur());
        if (chunk_ != 0)
            n = std::min(n, chunk_);
        report(total_ ? static_cast<double>(position_) * 100.0 / static_cast<double>(total_) : 0.0);
        const std::int64_t passed = inner_.passTo(fd, n);
        if (passed > 0)
            position_ += static_cast<std::uint64_t>(passed);
        setg(inner_.gcur(), inner_.gcur(), inner_.gcur());
        return passed;
    }

    // Bytes handed out to the reader so far.
    std::uint64_t position() const { return position_ + static_cast<std::uint64_t>(gptr() - eback()); }

protected:
    int underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        const auto n = static_cast<std::size_t>(gptr() - eback());
        position_ += n;
        inner_.advance(n);
        setg(nullptr, nullptr, nullptr);
        const int c = inner_.refill();
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            if (!ended_) {
                ended_ = true;
                report(100.0);
            }
            return c;
        }
        ended_ = false;
        char* cur = inner_.gcur();
        std::size_t available = inner_.available();
        if (chunk_ != 0 && available > chunk_)
            available = static_cast<std::size_t>(chunk_);
        report(total_ ? static_cast<double>(position_) * 100.0 / static_cast<double>(total_) : 0.0);
        setg(cur, cur, cur + available);
        return c;
    }
    int overflow(int c) override { return traits_type::eq_int_type(c, traits_type::eof()) ? inner_.flush() : inner_.sputc(traits_type::to_char_type(c)); }
    int sync() override { return inner_.pubsync(); }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        inner_.advance(static_cast<std::size_t>(gptr() - eback()));
        setg(nullptr, nullptr, nullptr);
        const pos_type result = inner_.pubseekoff(off, dir, which);
        if (result != pos_type(off_type(-1)))
            position_ = static_cast<std::uint64_t>(off_type(result));
        return result;
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

private:
    void report(double percent)
    {
        if (interface_)
            interface_->progress(std::min(percent, 100.0));
    }

    Vek::basic_streambuf inner_;
    Interface* interface_;
    std::uint64_t total_;
    std::uint64_t position_ = 0;
    std::uint64_t chunk_;
    // The 100% report is made once however often the end is read.
    bool ended_ = false;
};
