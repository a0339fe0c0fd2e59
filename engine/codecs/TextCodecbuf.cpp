// The plumbing that the text codecs share.
#include "TextCodecbuf.h"


TextCodecbuf::TextCodecbuf(std::streambuf* below, Sizes sizes, int lineLength, bool breakLines)
    : lines_(below, lineLength, breakLines), buffer_(std::make_unique_for_overwrite<char[]>(sizes.buffer)),
      sizes_(sizes)
{
    // An empty get area sends the first read to underflow and so to fill(); the put area is the
    // first sizes.put bytes of the same buffer.
    char* begin = buffer_.get();
    setg(begin, begin, begin);
    setp(begin, begin + sizes_.put);
}

TextCodecbuf::~TextCodecbuf() = default;

int TextCodecbuf::overflow(int c)
{
    if (below().source() == nullptr)
        return traits_type::eof();
    // An empty put area counts as written. The put area is reset even when encode() fails, so
    // those bytes are dropped rather than tried again.
    const bool written = pptr() == pbase() || encode(pbase(), pptr());
    char* const begin = buffer_.get();
    setp(begin, begin + sizes_.put);
    if (!written)
        return traits_type::eof();
    // At end of file only the flush is asked for.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int TextCodecbuf::sync()
{
    if (traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof()))
        return -1;
    return lines_.pubsync();
}
