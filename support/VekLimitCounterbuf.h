// A filter that stops reading and writing after a number of bytes and counts what passed.
#pragma once

#include "Vekstreambuf.h"

#include <cstdint>
#include <limits>

namespace Vek {

class LimitCounterbuf : public std::streambuf {
public:
    static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

    LimitCounterbuf(std::streambuf* source, std::uint64_t readLimit, std::uint64_t writeLimit);
    ~LimitCounterbuf() override;
    LimitCounterbuf(const LimitCounterbuf&) = delete;
    LimitCounterbuf& operator=(const LimitCounterbuf&) = delete;

    // Bytes read or written through this filter so far, the current window included.
    std::uint64_t readCount() const { return readCount_ + static_cast<std::uint64_t>(gptr() - eback()); }
    std::uint64_t writeCount() const { return writeCount_ + static_cast<std::uint64_t>(pptr() - pbase()); }
    std::uint64_t readLimit() const { return readLimit_ - static_cast<std::uint64_t>(gptr() - eback()); }

protected:
    int underflow() override;
    int overflow(int c) override;
    int sync() override;

private:
    void accountRead();
    void accountWrite();
    void takePut();

    Vek::basic_streambuf inner_;
    std::uint64_t readLimit_;
    std::uint64_t writeLimit_;
    std::uint64_t readCount_ = 0;
    std::uint64_t writeCount_ = 0;
};

} // namespace Vek
