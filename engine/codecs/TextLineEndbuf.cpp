// Vek::TextLineEndbuf: drops line ends when reading and breaks lines with CR LF when writing.
#include "TextLineEndbuf.h"

namespace Vek {

namespace {

inline bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

// Breaking lines needs a positive lineLength; left_ counts the characters the current line still
// takes.
TextLineEndbuf::TextLineEndbuf(std::streambuf* below, int lineLength, bool breakLines)
    : below_(below), lineLength_(lineLength), left_(lineLength), breakLines_(breakLines && lineLength > 0)
{
    setg(nullptr, nullptr, nullptr);
    takePut();
}

TextLineEndbuf::~TextLineEndbuf()
{
    // Give back what was not read; the buffer below then gives everything back to its source.
    if (eback() != nullptr)
        below_.setGetPosition(gptr());
    handOver();
}

int TextLineEndbuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // First commits what was read of the last run to below.
    if (eback() != nullptr)
        below_.setGetPosition(gptr());
    setg(nullptr, nullptr, nullptr);
    for (;;) {
        char* cur = below_.gcur();
        char* const end = below_.gend();
        // Line ends are skipped and the run up to the next one is handed out: from a window
        // "AB\r\nCD", one call gives AB, and the next skips CR LF and gives CD.
        while (cur < end && isLineEnd(*cur))
            ++cur;
        below_.setGetPosition(cur);
        if (cur < end) {
            char* stop = cur;
            while (stop < end && !isLineEnd(*stop))
                ++stop;
            setg(cur, cur, stop);
            return traits_type::to_int_type(*cur);
        }
        // A window that is empty or holds only line ends is refilled.
        if (traits_type::eq_int_type(below_.refill(), traits_type::eof()))
            return traits_type::eof();
    }
}

void TextLineEndbuf::handOver()
{
    const std::ptrdiff_t n = pptr() - pbase();
    if (n <= 0)
        return;
    below_.setPutPosition(pptr());
    if (breakLines_)
        left_ -= static_cast<int>(n);
    // pbase moves up to pptr, so a second handOver counts nothing twice.
    setp(pptr(), epptr());
}

void TextLineEndbuf::takePut()
{
    char* cur = below_.pcur();
    char* end = below_.pend();
    // With left_ at 10 and 100 bytes free below, the put area is 10 bytes, so the 11th character
    // goes to overflow; left_ at or below zero gives an empty area.
    if (breakLines_ && cur != nullptr && end - cur > left_)
        end = cur + (left_ > 0 ? left_ : 0);
    setp(cur, end);
}

int TextLineEndbuf::overflow(int c)
{
    handOver();
    int result = traits_type::not_eof(c);
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        if (traits_type::eq_int_type(below_.flush(), traits_type::eof()))
            result = traits_type::eof();
    } else {
        if (breakLines_ && left_ <= 0) {
            if (below_.sputn("\r\n", 2) != 2) {
                takePut();
                return traits_type::eof();
            }
            left_ = lineLength_;
        }
        if (traits_type::eq_int_type(below_.sputc(traits_type::to_char_type(c)), traits_type::eof()))
            result = traits_type::eof();
        else if (breakLines_)
            --left_;
    }
    takePut();
    return result;
}

int TextLineEndbuf::sync()
{
    if (traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof()))
        return -1;
    return below_.pubsync();
}

} // namespace Vek
