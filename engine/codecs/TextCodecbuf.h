// The plumbing that the text codecs share: the windows of the buffer below as input, one buffer
// for the get area that reading fills and the put area that writing encodes from.
#pragma once

#include "TextLineEndbuf.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <streambuf>
#include <utility>

// Reading fills the get area a fill at a time: while more() allows, the codec's step decodes the
// window below into it, and the window is refilled when it runs out; the end of the input goes
// to inputEnded() and ends the fill. What a step does not consume stays in the window, so that
// the next reader of the buffer below starts at the right byte; a step may put off an error met
// after it gave bytes (defer), which the next read then raises, once those bytes are read. Writing
// collects bytes in the put area and hands them to encode() when it is full, at sync and when
// the codec ends. One direction per stream: both share one buffer.
class TextCodecbuf : public std::streambuf {
public:
    ~TextCodecbuf() override;
    TextCodecbuf(const TextCodecbuf&) = delete;
    TextCodecbuf& operator=(const TextCodecbuf&) = delete;

protected:
    struct Sizes {
        std::size_t buffer; // the buffer, with any room a step may write beyond its output
        std::size_t fill;   // the most bytes one fill gives
        std::size_t put;    // the bytes written before encode() is called
    };
    // Without a buffer below, reading ends at once and writing fails. Encoded text goes below
    // in lines of lineLength when breakLines is set (see Vek::TextLineEndbuf).
    TextCodecbuf(std::streambuf* below, Sizes sizes, int lineLength = 0, bool breakLines = false);

    // The hooks of a codec, which fill() calls directly, without a virtual call (each codec
    // befriends this class). A codec must have
    //     bool step(Vek::basic_streambuf& in, char*& out, const char* limit);
    // which decodes from the window of in into out, short of limit, and moves out and in's
    // position over what it gave and took; false ends the fill (the data ended, or an error
    // stands next). It may hide the defaults of the others:
    // Whether the fill takes more, with out where it stands.
    bool more(const char* out, const char* limit) const { return out < limit; }
    // The input has ended: gives the last bytes the codec holds, and returns the new out.
    char* inputEnded(char* out, const char* /*limit*/) { return out; }
    // Where the bytes handed out by this fill end, at most out; those after it are kept, and
    // start the next fill. ended: the fill met the end of the input.
    char* release(char* /*begin*/, char* out, bool /*ended*/) { return out; }
    // Fills the get area with codec's hooks: the underflow() of each codec.
    template <class Codec> int fill(Codec& codec);

    // Encodes [begin, end) to lineWriter(); false when it took less.
    virtual bool encode(const char* begin, const char* end) = 0;

    // The buffer below, whose windows reading decodes.
    Vek::basic_streambuf& below() { return lines_.below(); }
    // Where encoded text goes.
    std::streambuf& lineWriter() { return lines_; }
    // The start of the get area of every fill.
    char* buffer() const { return buffer_.get(); }
    // The next read raises error, once the bytes of this fill are read.
    void defer(std::exception_ptr error) { pending_ = std::move(error); }
    // Encodes what is still waiting: the destructor of each codec calls it.
    void writePending() { overflow(traits_type::eof()); }

    int overflow(int c) override;
    int sync() override;

private:
    Vek::TextLineEndbuf lines_;
    std::unique_ptr<char[]> buffer_;
    Sizes sizes_;
    // Bytes after the get area that release() kept for the next fill.
    std::size_t kept_ = 0;
    std::exception_ptr pending_;
};

template <class Codec> int TextCodecbuf::fill(Codec& codec)
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (pending_)
        std::rethrow_exception(std::exchange(pending_, nullptr));
    // Without a buffer below, the first refill is the end of the input.
    Vek::basic_streambuf& in = below();
    char* const begin = buffer_.get();
    const char* const limit = begin + sizes_.fill;
    if (kept_ != 0)
        std::memmove(begin, egptr(), kept_);
    char* out = begin + std::exchange(kept_, 0);
    bool ended = false;
    while (codec.more(out, limit)) {
        if (in.available() == 0 && traits_type::eq_int_type(in.refill(), traits_type::eof())) {
            out = codec.inputEnded(out, limit);
            ended = true;
            break;
        }
        if (!codec.step(in, out, limit))
            break;
    }
    char* const stop = codec.release(begin, out, ended);
    kept_ = static_cast<std::size_t>(out - stop);
    setg(begin, begin, stop);
    return stop > begin ? traits_type::to_int_type(*begin) : traits_type::eof();
}
