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
#include "SegmentedBinHexDecoder.h"
#include "SegmentedUUDecoder.h"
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

struct Decoder::Format {
    bool (*test)(Vek::rewindstreambuf& input);
    std::unique_ptr<Decoder> (*make)(Decoder& parent, std::streambuf* input, Where where, const std::string& subject);
    // The places it applies, a bit for each Where.
    unsigned where;
};

namespace {

using Where = Decoder::Where;

constexpr unsigned bit(Where where)
{
    return 1u << static_cast<unsigned>(where);
}

constexpr unsigned kInput = bit(Where::Input);
constexpr unsigned kText = bit(Where::Text);
constexpr unsigned kNumberedText = bit(Where::NumberedText);
constexpr unsigned kDecompressed = bit(Where::Decompressed);

template <class FormatDecoder>
std::unique_ptr<Decoder> makeFormat(Decoder& parent, std::streambuf* input, Where, const std::string&)
{
    return std::make_unique<FormatDecoder>(parent, input, 0);
}

template <class SegmentDecoder>
std::unique_ptr<Decoder> makeSegment(Decoder& parent, std::streambuf* input, Where, const std::string& subject)
{
    return std::make_unique<SegmentDecoder>(parent, input, subject);
}

std::unique_ptr<Decoder> makeSegmentedyEnc(Decoder& parent, std::streambuf* input, Where where, const std::string&)
{
    auto decoder = std::make_unique<SegmentedyEncDecoder>(parent, input, 0);
    // A post saved whole into one input is stored by one run of its first segment; in the text of
    // a mail each segment is a block of its own.
    if (where == Where::Input)
        decoder->takeFollowingSegments();
    return decoder;
}

// Row order is test order: the first row whose test accepts the input decodes it. Whole yEnc, UU
// and BinHex each want a first line of their own ("=ybegin ", "begin", the BinHex banner), so
// their order among themselves matters only in text, which sets it: a yEnc begin line could
// pass for a UU body line by its length, and a line of a segment may read as UU and BinHex alike.
const Decoder::Format kFormats[] = {
    {&GZipDecoder::test, &makeFormat<GZipDecoder>, kInput},
    {&XZDecoder::test, &makeFormat<XZDecoder>, kInput},
    {&ZstdDecoder::test, &makeFormat<ZstdDecoder>, kInput},
    {&BZip2Decoder::test, &makeFormat<BZip2Decoder>, kInput},
    {&USTARDecoder::test, &makeFormat<USTARDecoder>, kInput | kDecompressed},
    {&TARDecoder::test, &makeFormat<TARDecoder>, kInput | kDecompressed},
    {&AppleSingleDecoder::test, &makeFormat<AppleSingleDecoder>, kInput},
    {&AppleDoubleDecoder::test, &makeFormat<AppleDoubleDecoder>, kInput},
    {&MacBinaryDecoder::test, &makeFormat<MacBinaryDecoder>, kInput},
    // yEnc says itself whether it is whole or a part, whatever a subject counts: the .nfo and
    // .sfv of a post come as whole files under "(1/1)" or "[1/2] - ..." subjects.
    {&SegmentedyEncDecoder::test, &makeSegmentedyEnc, kInput | kText | kNumberedText},
    {&yEncDecoder::test, &makeFormat<yEncDecoder>, kInput | kText | kNumberedText},
    // Under a numbered subject a UU or BinHex block is a segment: one that turns out whole
    // (begin to end) is written as a file by the segment decoder itself.
    {&SegmentedUUDecoder::test, &makeSegment<SegmentedUUDecoder>, kNumberedText},
    {&SegmentedBinHexDecoder::test, &makeSegment<SegmentedBinHexDecoder>, kNumberedText},
    {&UUDecoder::test, &makeFormat<UUDecoder>, kInput | kText},
    {&BinHexDecoder::test, &makeFormat<BinHexDecoder>, kInput | kText},
    {&MIMEDecoder::test, &makeFormat<MIMEDecoder>, kInput},
    {&CorruptedMIMEDecoder::test, &makeFormat<CorruptedMIMEDecoder>, kInput},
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

const Decoder::Format* Decoder::detect(Vek::rewindstreambuf& input, Where where)
{
    for (const Format& format : kFormats) {
        if ((format.where & bit(where)) != 0 && format.test(input))
            return &format;
    }
    return nullptr;
}

std::unique_ptr<Decoder> Decoder::decoderFor(const Format& format, Decoder& parent, std::streambuf* input, Where where,
                                             const std::string& subject)
{
    return format.make(parent, input, where, subject);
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
        const Format* chosen = detect(input, Where::Input);
        if (!chosen && first)
            VEK_THROW(Vek::InternalError, "unknownformaterror");
        input.stopRecording();
        if (chosen) {
            decoderFor(*chosen, *this, &input, Where::Input)->decode();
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
