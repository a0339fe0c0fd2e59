// XZstreambuf: decompresses .xz streams (liblzma) when read.
#include "XZstreambuf.h"

#include "VekError.h"

#include <cstring>

namespace {

// liblzma has no texts of its own; these are xz's.
const char* text(lzma_ret result)
{
    switch (result) {
    case LZMA_MEM_ERROR:
        return "Cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR:
        return "Memory usage limit reached";
    case LZMA_FORMAT_ERROR:
        return "File format not recognized";
    case LZMA_OPTIONS_ERROR:
        return "Unsupported options";
    case LZMA_DATA_ERROR:
        return "Compressed data is corrupt";
    case LZMA_BUF_ERROR:
        return "Unexpected end of input";
    default:
        return "Internal error (bug)";
    }
}

} // namespace

XZstreambuf::XZstreambuf(std::streambuf* source) : Decompressingstreambuf(source, "xzerror", kMagicSize) {}

XZstreambuf::~XZstreambuf()
{
    lzma_end(&stream_);
}

bool XZstreambuf::isXZMagic(const char* bytes)
{
    return std::memcmp(bytes, "\xFD" "7zXZ\0", kMagicSize) == 0;
}

void XZstreambuf::startStream()
{
    // One stream at a time: what follows each is looked at by the base. Checks stay on.
    const lzma_ret result = lzma_stream_decoder(&stream_, kMemoryLimit, 0);
    if (result != LZMA_OK)
        VEK_THROW(Vek::InternalError, "xzerror", text(result));
}

Decompressingstreambuf::Step XZstreambuf::decode(const char*& in, const char* inEnd, char*& out, char* outEnd,
                                                 bool inputEnded)
{
    stream_.next_in = reinterpret_cast<const std::uint8_t*>(in);
    stream_.avail_in = static_cast<std::size_t>(inEnd - in);
    stream_.next_out = reinterpret_cast<std::uint8_t*>(out);
    stream_.avail_out = static_cast<std::size_t>(outEnd - out);
    const lzma_ret result = lzma_code(&stream_, inputEnded ? LZMA_FINISH : LZMA_RUN);
    in = reinterpret_cast<const char*>(stream_.next_in);
    out = reinterpret_cast<char*>(stream_.next_out);
    switch (result) {
    case LZMA_OK:
    case LZMA_BUF_ERROR:
        return Step::More;
    case LZMA_STREAM_END:
        return Step::StreamEnd;
    case LZMA_DATA_ERROR:
        // liblzma reports a failed block check as corrupt data, and xz -d says the same of both.
        error_ = text(result);
        return Step::Damaged;
    default:
        error_ = text(result);
        return Step::Failed;
    }
}
