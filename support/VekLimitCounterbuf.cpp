// A filter that stops reading and writing after a number of bytes and counts what passed.
#include "VekLimitCounterbuf.h"

#include <algorithm>

namespace Vek {

LimitCounterbuf::LimitCounterbuf(std::streambuf* source, std::uint64_t readLimit, std::uint64_t writeLimit)
    : inner_(source), readLimit_(readLimit), writeLimit_(writeLimit)
{
    // This buffer has no storage of its own. Its get and put windows point into inner_'s buffer
    // and only narrow it.
    setg(nullptr, nullptr, nullptr);
    takePut();
}

LimitCounterbuf::~LimitCounterbuf()
{
    // The bytes used in the current windows are charged and handed back to inner_, so inner_ sees
    // them after this filter is gone.
    accountRead();
    accountWrite();
}

void LimitCounterbuf::accountRead()
{
    // The bytes consumed in the window are charged to the limit and the count. Then inner_ moves
    // past them, and the window is cleared so they are never charged twice.
    const auto n = static_cast<std::uint64_t>(gptr() - eback());
    readLimit_ -= n;
    readCount_ += n;
    inner_.advance(static_cast<std::size_t>(n));
    setg(nullptr, nullptr, nullptr);
}

void LimitCounterbuf::accountWrite()
{
    const auto n = static_cast<std::uint64_t>(pptr() - pbase());
    writeLimit_ -= n;
    writeCount_ += n;
    if (n)
        inner_.setPutPosition(pptr());
    setp(nullptr, nullptr);
}

void LimitCounterbuf::takePut()
{
    char* cur = inner_.pcur();
    char* end = inner_.pend();
    // The window is capped at the remaining limit. With 100 bytes free and a limit of 30, end
    // becomes cur + 30, so the 31st byte reaches overflow, which refuses it.
    if (cur && static_cast<std::uint64_t>(end - cur) > writeLimit_)
        end = cur + writeLimit_;
    setp(cur, end);
}

int LimitCounterbuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    accountRead();
    // A limit of 0 gives end of file, even when inner_ still has bytes.
    if (readLimit_ == 0)
        return traits_type::eof();
    const int c = inner_.refill();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return c;
    char* cur = inner_.gcur();
    // The window is cut to the limit: with 500 bytes available and a limit of 200, only 200 are
    // shown.
    const std::uint64_t n = std::min<std::uint64_t>(inner_.available(), readLimit_);
    setg(cur, cur, cur + n);
    return c;
}

int LimitCounterbuf::overflow(int c)
{
    accountWrite();
    int result = 0;
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        // A write beyond the limit is refused, so the limit never goes below zero.
        if (writeLimit_ == 0) {
            takePut();
            return traits_type::eof();
        }
        // A single character goes straight to inner_ and is counted only when inner_ accepts it.
        result = inner_.sputc(traits_type::to_char_type(c));
        if (!traits_type::eq_int_type(result, traits_type::eof())) {
            --writeLimit_;
            ++writeCount_;
        }
    } else {
        result = inner_.flush();
    }
    takePut();
    return result;
}

int LimitCounterbuf::sync()
{
    // overflow(eof) charges the put window and flushes inner_; only then is inner_'s own sync
    // asked for.
    if (traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof()))
        return -1;
    return inner_.pubsync();
}

} // namespace Vek
