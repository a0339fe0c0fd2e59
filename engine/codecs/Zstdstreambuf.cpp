// Zstdstreambuf: decompresses Zstandard frames (libzstd) when read.
#include "Zstdstreambuf.h"

#include "VekError.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Enough for libzstd to see the whole frame header's size.
constexpr std::size_t kFrameStart = 5;

} // namespace

Zstdstreambuf::Zstdstreambuf(std::streambuf* source)
    : Decompressingstreambuf(source, "zstderror", kMagicSize), stream_(ZSTD_createDStream())
{
    if (!stream_)
        throw std::bad_alloc();
    // The default window limit (128 MiB) stays: zstd -d refuses larger windows unless told.
}

Zstdstreambuf::~Zstdstreambuf()
{
    ZSTD_freeDStream(stream_);
}

bool Zstdstreambuf::isZstdMagic(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    // 0xFD2FB528, or 0x184D2A50 to 0x184D2A5F for a skippable frame, little-endian.
    return (b[0] == 0x28 && b[1] == 0xB5 && b[2] == 0x2F && b[3] == 0xFD) ||
           ((b[0] & 0xF0) == 0x50 && b[1] == 0x2A && b[2] == 0x4D && b[3] == 0x18);
}

void Zstdstreambuf::startStream()
{
    const std::size_t result = ZSTD_DCtx_reset(stream_, ZSTD_reset_session_only);
    if (ZSTD_isError(result))
        VEK_THROW(Vek::InternalError, "zstderror", ZSTD_getErrorName(result));
    hint_ = kFrameStart;
}

Decompressingstreambuf::Step Zstdstreambuf::decode(const char*& in, const char* inEnd, char*& out, char* outEnd, bool)
{
    const std::size_t offered = std::min(static_cast<std::size_t>(inEnd - in), hint_);
    ZSTD_inBuffer input{in, offered, 0};
    ZSTD_outBuffer output{out, static_cast<std::size_t>(outEnd - out), 0};
    const std::size_t result = ZSTD_decompressStream(stream_, &output, &input);
    if (ZSTD_isError(result)) {
        if (ZSTD_getErrorCode(result) == ZSTD_error_checksum_wrong) {
            // The checksum is the frame's last field, and what was offered ended there.
            in += offered;
            return Step::CheckFailed;
        }
        error_ = ZSTD_getErrorName(result);
        return Step::Failed;
    }
    in += input.pos;
    out += output.pos;
    if (result == 0)
        return Step::StreamEnd;
    hint_ = result;
    return Step::More;
}
