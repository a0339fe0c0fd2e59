// BZip2streambuf: decompresses bzip2 streams (libbz2) when read.
#include "BZip2streambuf.h"

#include "VekError.h"

#include <algorithm>
#include <climits>

namespace {

// libbz2 has no texts of its own; these are bzip2's.
const char* text(int result)
{
    switch (result) {
    case BZ_MEM_ERROR:
        return "out of memory";
    case BZ_DATA_ERROR:
        return "data integrity (CRC) error in data";
    case BZ_DATA_ERROR_MAGIC:
        return "bad magic number";
    default:
        return "internal error";
    }
}

} // namespace

// The base class gets kMagicSize, so it reads four bytes and checks them with isMagic: "BZh" plus
// a block-size digit.
BZip2streambuf::BZip2streambuf(std::streambuf* source) : Decompressingstreambuf(source, "bzip2error", kMagicSize) {}

BZip2streambuf::~BZip2streambuf()
{
    end();
}

void BZip2streambuf::end()
{
    // Frees the libbz2 state only if a stream was started; clearing the flag lets the destructor
    // and startStream both call this without ending a stream twice.
    if (started_)
        BZ2_bzDecompressEnd(&stream_);
    started_ = false;
}

bool BZip2streambuf::isBZip2Magic(const char* bytes)
{
    return bytes[0] == 'B' && bytes[1] == 'Z' && bytes[2] == 'h' && bytes[3] >= '1' && bytes[3] <= '9';
}

void BZip2streambuf::startStream()
{
    // Frees any earlier stream first, so each new stream starts from a fresh bz_stream.
    end();
    stream_ = bz_stream{};
    const int result = BZ2_bzDecompressInit(&stream_, 0, 0);
    if (result != BZ_OK)
        VEK_THROW(Vek::InternalError, "bzip2error", text(result));
    started_ = true;
}

Decompressingstreambuf::Step BZip2streambuf::decode(const char*& in, const char* inEnd, char*& out, char* outEnd, bool)
{
    // avail_in and avail_out are unsigned int, so larger spans are capped at UINT_MAX and the rest
    // is left for later calls.
    const auto offered = static_cast<unsigned>(std::min<std::size_t>(static_cast<std::size_t>(inEnd - in), UINT_MAX));
    const auto room = static_cast<unsigned>(std::min<std::size_t>(static_cast<std::size_t>(outEnd - out), UINT_MAX));
    stream_.next_in = const_cast<char*>(in);
    stream_.avail_in = offered;
    stream_.next_out = out;
    stream_.avail_out = room;
    const int result = BZ2_bzDecompress(&stream_);
    in += offered - stream_.avail_in;
    // Both pointers move by what libbz2 actually used: with 4096 bytes of room and 1000 left in
    // avail_out, out moves 3096.
    out += room - stream_.avail_out;
    switch (result) {
    case BZ_OK:
        return Step::More;
    case BZ_STREAM_END:
        return Step::StreamEnd;
    case BZ_DATA_ERROR:
        // A block's CRC or its damaged data: libbz2 and bzip2 -d call both an integrity error.
        error_ = text(result);
        return Step::Damaged;
    default:
        error_ = text(result);
        return Step::Failed;
    }
}
