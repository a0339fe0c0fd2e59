// Fuzz target: the text streams, each reading the input, and encode-then-decode round trips.
#include "Base64streambuf.h"
#include "BinHexstreambuf.h"
#include "FuzzFolder.h"
#include "GZipstreambuf.h"
#include "MIMEBoundarybuf.h"
#include "QuotedPrintablestreambuf.h"
#include "RichTextstreambuf.h"
#include "TestStreams.h"
#include "TextLineEndbuf.h"
#include "Textstreambuf.h"
#include "UUstreambuf.h"
#include "VekStreams.h"
#include "yEncstreambuf.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace {

// The first byte picks what runs (kind) and, with what is left of it, how the input is handed
// out (step) and which round trip runs.
enum Kind {
    kBase64,
    kQuotedPrintable,
    kUU,
    kYEnc,
    kHex,
    kBinHex,
    kText,
    kRichText,
    kTextLineEnd,
    kGZip,
    kMIMEBoundary,
    kRoundTrip,
    kKinds,
};

// Round trips of the encoders whose reading gives back exactly what was written.
enum Trip { kTripBase64, kTripUU, kTripYEnc, kTripBinHex, kTripGZip, kTrips };

// A source of the whole input at once, or of windows 1, 2 ... step bytes long, where bugs at
// buffer edges show.
std::unique_ptr<std::streambuf> source(const std::string& text, unsigned step)
{
    if (step == 0)
        return std::make_unique<std::stringbuf>(text, std::ios_base::in);
    return std::make_unique<test::DribbleBuf>(text, step);
}

// Reads parts at the delimiter named by the first line, as a multipart body is read.
void readParts(std::streambuf& below, const std::string& text)
{
    const std::size_t lineEnd = text.find_first_of("\r\n");
    const std::string boundary = text.substr(0, std::min<std::size_t>(lineEnd, 70));
    MIMEBoundarybuf parts(&below);
    below.pubseekoff(static_cast<std::streamoff>(boundary.size()), std::ios_base::cur, std::ios_base::in);
    parts.push(boundary);
    for (;;) {
        Vek::drain(parts);
        if (parts.finishPart() != MIMEBoundarybuf::Finish::Next)
            break;
    }
    Vek::drain(below);
}

void inflate(std::streambuf& below)
{
    GZipstreambuf inflater(&below);
    Vek::drain(inflater);
    // Another member may follow the first, as in a GZip file.
    if (inflater.ended() && below.sgetc() != std::char_traits<char>::eof()) {
        inflater.restart();
        Vek::drain(inflater);
    }
}

// Writes in pieces of 1, 2, 3 ... bytes, so that the writer's buffer edges fall everywhere.
void writeInPieces(std::streambuf& out, const std::string& bytes)
{
    std::size_t at = 0;
    for (std::size_t piece = 1; at < bytes.size(); piece = piece % 61 + 1) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        if (out.sputn(bytes.data() + at, static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n))
            return;
        at += n;
    }
}

template <class Encoder> std::string encode(const std::string& bytes)
{
    std::stringbuf sink;
    {
        Encoder encoder(&sink);
        writeInPieces(encoder, bytes);
    }
    return sink.str();
}

template <> std::string encode<Base64streambuf>(const std::string& bytes)
{
    std::stringbuf sink;
    {
        Base64streambuf encoder(sink);
        writeInPieces(encoder, bytes);
    }
    return sink.str();
}

std::string readAll(std::streambuf& in)
{
    std::stringbuf out;
    Vek::copy(in, out);
    return out.str();
}

void roundTrip(const std::string& bytes, Trip trip, unsigned step)
{
    std::string back;
    if (trip == kTripBase64) {
        auto text = source(encode<Base64streambuf>(bytes), step);
        Base64streambuf decoder(*text);
        back = readAll(decoder);
    } else if (trip == kTripUU) {
        auto text = source(encode<UUstreambuf>(bytes), step);
        UUstreambuf decoder(text.get());
        back = readAll(decoder);
    } else if (trip == kTripYEnc) {
        auto text = source(encode<yEncstreambuf>(bytes), step);
        yEncstreambuf decoder(text.get());
        decoder.setRemaining(bytes.size());
        back = readAll(decoder);
    } else if (trip == kTripBinHex) {
        // The hex layer reads up to the ":" that closes the text.
        auto text = source(encode<BinHexstreambuf>(bytes) + ":", step);
        BinHexstreambuf decoder(text.get());
        back = readAll(decoder);
    } else {
        auto text = source(encode<GZipstreambuf>(bytes), step);
        GZipstreambuf decoder(text.get());
        back = readAll(decoder);
    }
    if (back != bytes) {
        std::fprintf(stderr, "round trip %d changed %zu bytes into %zu\n", static_cast<int>(trip), bytes.size(),
                     back.size());
        std::abort();
    }
}

void run(Kind kind, const std::string& text, unsigned rest)
{
    if (kind == kRoundTrip) {
        roundTrip(text, static_cast<Trip>(rest % kTrips), rest / kTrips);
        return;
    }
    const unsigned step = rest;
    const auto below = source(text, step);
    switch (kind) {
    case kBase64: {
        Base64streambuf decoder(*below);
        Vek::drain(decoder);
        break;
    }
    case kQuotedPrintable: {
        QuotedPrintablestreambuf decoder(below.get());
        Vek::drain(decoder);
        break;
    }
    case kUU: {
        UUstreambuf decoder(below.get());
        Vek::drain(decoder);
        break;
    }
    case kYEnc: {
        yEncstreambuf decoder(below.get());
        decoder.setRemaining(text.size());
        Vek::drain(decoder);
        break;
    }
    case kHex: {
        Hexstreambuf decoder(below.get());
        Vek::drain(decoder);
        break;
    }
    case kBinHex: {
        BinHexstreambuf decoder(below.get());
        Vek::drain(decoder);
        break;
    }
    case kText: {
        Textstreambuf decoder(below.get());
        Vek::drain(decoder);
        break;
    }
    case kRichText: {
        RichTextstreambuf decoder(below.get());
        Vek::drain(decoder);
        break;
    }
    case kTextLineEnd: {
        Vek::TextLineEndbuf decoder(below.get());
        Vek::drain(decoder);
        break;
    }
    case kGZip:
        inflate(*below);
        break;
    case kMIMEBoundary:
        readParts(*below, text);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > fuzz::kMaxInput)
        return 0;
    const unsigned selector = data[0];
    const auto kind = static_cast<Kind>(selector % kKinds);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Streams write no files, but a folder keeps every target alike should one start to.
    const fuzz::FuzzFolder folder;
    fuzz::expectErrors([&] { run(kind, text, selector / kKinds); });
    return 0;
}
