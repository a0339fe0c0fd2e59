// Decodes Zstandard files (.zst, .tzst), every frame of them: a TAR archive gives its members, anything else one file.
#include "ZstdDecoder.h"

#include "Zstdstreambuf.h"
#include "Vekrewindstreambuf.h"

#include <cstring>

namespace {

// The magic and the frame header descriptor, whose bit 3 is reserved.
constexpr std::size_t kFrameStart = 5;
} // namespace

bool ZstdDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    char start[kFrameStart];
    if (input.sgetn(start, kFrameStart) != static_cast<std::streamsize>(kFrameStart))
        return false;
    if (!Zstdstreambuf::isZstdMagic(start))
        return false;
    const bool skippable = static_cast<unsigned char>(start[0]) != 0x28;
    return skippable || (static_cast<unsigned char>(start[4]) & 0x08) == 0;
}

void ZstdDecoder::decode()
{
    Zstdstreambuf data(source);
    // Named as zstd -d names it: the input's name without its suffix.
    decodeStreams(data, nameWithout({".zst", ".tzst", ".zstd"}), "Zstandard");
}
