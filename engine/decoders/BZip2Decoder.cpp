// Decodes bzip2 files (.bz2, .tbz2), every stream of them: a TAR archive gives its members, anything else one file.
#include "BZip2Decoder.h"

#include "BZip2streambuf.h"
#include "Vekrewindstreambuf.h"

#include <cstring>

namespace {

constexpr std::size_t kStartSize = 10;
} // namespace

bool BZip2Decoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    char start[kStartSize];
    if (input.sgetn(start, kStartSize) != static_cast<std::streamsize>(kStartSize))
        return false;
    return BZip2streambuf::isBZip2Magic(start) &&
           (std::memcmp(start + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 ||
            std::memcmp(start + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0);
}

void BZip2Decoder::decode()
{
    BZip2streambuf data(source);
    // Named as bzip2 -d names it: the input's name without its suffix.
    decodeStreams(data, nameWithout({".bz2", ".tbz2", ".tbz", ".bz"}), "bzip2");
}
