// Decodes XZ files (.xz, .txz), every stream of them: a TAR archive gives its members, anything else one file.
#include "XZDecoder.h"

#include "XZstreambuf.h"
#include "Vekrewindstreambuf.h"

#include <cstring>

namespace {

constexpr std::size_t kHeaderSize = 12;
} // namespace

bool XZDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    unsigned char header[kHeaderSize];
    if (input.sgetn(reinterpret_cast<char*>(header), kHeaderSize) != static_cast<std::streamsize>(kHeaderSize))
        return false;
    if (!XZstreambuf::isXZMagic(reinterpret_cast<const char*>(header)) || header[6] != 0 || (header[7] & 0xF0))
        return false;
    const std::uint32_t stored = std::uint32_t{header[8]} | std::uint32_t{header[9]} << 8 |
                                 std::uint32_t{header[10]} << 16 | std::uint32_t{header[11]} << 24;
    return lzma_crc32(header + 6, 2, 0) == stored;
}

void XZDecoder::decode()
{
    XZstreambuf data(source);
    // Named as xz -d names it: the input's name without its suffix.
    decodeStreams(data, nameWithout({".xz", ".txz"}), "XZ");
}
