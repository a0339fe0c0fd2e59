// Format detection: the one table of recognition tests, in test order.
#include "Decoder.h"

#include "AppleDoubleDecoder.h"
#include "AppleSingleDecoder.h"
#include "BZip2Decoder.h"
#include "BinHexDecoder.h"
#include "CorruptedMIMEDecoder.h"
#include "GZipDecoder.h"
#include "MIMEBoundarybuf.h"
#include "MIMEDecoder.h"
#include "MacBinaryDecoder.h"
#include "SegmentedyEncDecoder.h"
#include "TARDecoder.h"
#include "USTARDecoder.h"
#include "UUDecoder.h"
#include "XZDecoder.h"
#include "ZstdDecoder.h"
#include "VekAllocator.h"
#include "VekError.h"
#include "Vekrewindstreambuf.h"
#include "yEncDecoder.h"

#include <cctype>
#include <iterator>
#include <memory>

namespace {

struct Format {
    bool (*test)(Vek::rewindstreambuf& input);
    std::unique_ptr<Decoder> (*make)(Decoder& parent, std::streambuf* input);
};

template <class FormatDecoder>
std::unique_ptr<Decoder> make(Decoder& parent, std::streambuf* input)
{
    return std::make_unique<FormatDecoder>(parent, input, 0);
}

// A post saved whole into one input is stored by one run of its first segment.
std::unique_ptr<Decoder> makeSegmentedyEnc(Decoder& parent, std::streambuf* input)
{
    auto decoder = std::make_unique<SegmentedyEncDecoder>(parent, input, 0);
    decoder->takeFollowingSegments();
    return decoder;
}

// Row order is test order: the first row whose test accepts the input decodes it.
const Format kFormats[] = {
    {&GZipDecoder::test, &make<GZipDecoder>},
    {&XZDecoder::test, &make<XZDecoder>},
    {&ZstdDecoder::test, &make<ZstdDecoder>},
    {&BZip2Decoder::test, &make<BZip2Decoder>},
    {&USTARDecoder::test, &make<USTARDecoder>},
    {&TARDecoder::test, &make<TARDecoder>},
    {&AppleSingleDecoder::test, &make<AppleSingleDecoder>},
    {&AppleDoubleDecoder::test, &make<AppleDoubleDecoder>},
    {&MacBinaryDecoder::test, &make<MacBinaryDecoder>},
    {&BinHexDecoder::test, &make<BinHexDecoder>},
    {&UUDecoder::test, &make<UUDecoder>},
    {&SegmentedyEncDecoder::test, &makeSegmentedyEnc},
    {&yEncDecoder::test, &make<yEncDecoder>},
    {&MIMEDecoder::test, &make<MIMEDecoder>},
    {&CorruptedMIMEDecoder::test, &make<CorruptedMIMEDecoder>},
};

bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

Decoder::Decoder(const std::string& path) : Decoder(path, DecodeContext::in(Vek::OutputFolder::current())) {}

Decoder::Decoder(const std::string& path, DecodeContext context)
    : Coder(path, std::ios_base::in), context(std::move(context))
{
    // One job after another in one process: each input's buffers are reused, not faulted in anew.
    Vek::keepFreedMemory();
}

Decoder::Decoder(Decoder& parent, const std::string& path)
    : Coder(parent, path, std::ios_base::in), context(parent.context)
{
}

Decoder::Decoder(Decoder& parent, std::streambuf* buffer, std::uint64_t size)
    : Coder(parent, buffer, size), context(parent.context)
{
}

std::string Decoder::reportFile(const std::string& path, const std::string& contentType, bool open)
{
    decodedName = fileDecoded(folder(), path, contentType, open);
    return decodedName;
}

void Decoder::decode()
{
    for (bool first = true; decodeObject(first); first = false) {
    }
}

bool Decoder::decodeObject(bool first)
{
    // Leading white space is dropped: an empty or blank input is no error. After an object, so
    // are NUL bytes: archives, Macintosh files and disk blocks are padded with them.
    for (int c = source->sgetc(); isSpace(c) || (!first && c == 0); c = source->sgetc())
        source->sbumpc();
    if (std::streambuf::traits_type::eq_int_type(source->sgetc(), std::streambuf::traits_type::eof()))
        return false;

    std::uint64_t unread = 0;
    bool took = false;
    std::string text;
    {
        Vek::rewindstreambuf input(source);
        const Format* chosen = nullptr;
        for (const Format& format : kFormats) {
            if (format.test(input)) {
                chosen = &format;
                break;
            }
        }
        if (!chosen && first)
            VEK_THROW(Vek::InternalError, "unknownformaterror");
        input.stopRecording();
        if (chosen) {
            chosen->make(*this, &input)->decode();
        } else {
            // What follows an object and is no object itself is searched line by line for
            // encoded blocks, like the text of a mail.
            CorruptedMIMEDecoder(*this, &input, 0).decode();
        }
        // A test may have looked further than the decoder read: that much goes back, so that
        // the input stands right after the object.
        took = input.taken() > 0;
        unread = input.replayLeft();
        if (unread && unread <= Vek::rewindstreambuf::kMemoryLimit)
            text = input.takeReplay();
    }
    // A decoder that read nothing would be given the same bytes for ever.
    if (!took)
        return false;
    if (unread && source->pubseekoff(-static_cast<std::streamoff>(unread), std::ios_base::cur, std::ios_base::in) ==
                      std::streampos(-1)) {
        auto* stream = dynamic_cast<MIMEBoundarybuf*>(source);
        // Without the bytes given back the next object would be read from the wrong place.
        if (!stream || unread > Vek::rewindstreambuf::kMemoryLimit)
            return false;
        stream->unread(text);
    }
    return true;
}
