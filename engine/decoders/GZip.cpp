// GZip: reading the member header of RFC 1952.
#include "GZip.h"

#include "VekCRC32.h"
#include "VekCRCbuf.h"
#include "Vekstreambuf.h"

#include <algorithm>
#include <cstring>

namespace {

using Traits = std::streambuf::traits_type;
using Access = Vek::StreambufAccess;

constexpr unsigned char kID1 = 0x1F;
constexpr unsigned char kID2 = 0x8B;
// CM: 8 (deflate) is the only compression method RFC 1952 defines, so any other value is Foreign.
constexpr unsigned char kDeflate = 8;
// ID1, ID2, CM, FLG, the four bytes of MTIME, XFL and OS.
constexpr std::size_t kFixedSize = 10;

// Least significant byte first, built from the last byte down: bytes 0x34 0x12 give 0x1234.
std::uint32_t littleEndian(const unsigned char* p, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;)
        value = value << 8 | p[i];
    return value;
}

// Drops n bytes; false when the input ends first.
bool skip(std::streambuf& in, std::size_t n)
{
    while (n > 0) {
        if (Traits::eq_int_type(in.sgetc(), Traits::eof()))
            return false;
        char* cur = Access::gcur(&in);
        char* end = Access::gend(&in);
        // After sgetc succeeded, an empty get area means a buffer that hands out bytes one at a
        // time.
        if (cur == end) {
            in.sbumpc();
            --n;
            continue;
        }
        // Otherwise as many buffered bytes as are still owed are passed over by moving the get
        // pointer, without copying them.
        const std::size_t step = std::min(n, static_cast<std::size_t>(end - cur));
        Access::setGet(&in, Access::gbegin(&in), cur + step, end);
        n -= step;
    }
    return true;
}

// Reads up to and including a zero byte, keeping the text before it when kept is given.
GZip::HeaderStatus readZeroTerminated(std::streambuf& in, std::string* kept)
{
    std::size_t length = 0;
    for (;;) {
        if (Traits::eq_int_type(in.sgetc(), Traits::eof()))
            return GZip::HeaderStatus::Truncated;
        char* cur = Access::gcur(&in);
        char* end = Access::gend(&in);
        if (cur == end) {
            const char c = Traits::to_char_type(in.sbumpc());
            if (c == '\0')
                return GZip::HeaderStatus::Valid;
            // length counts across refills, so a field of 65537 non-zero bytes is Foreign even
            // when it spans several buffers.
            if (++length > GZip::kFieldLimit)
                return GZip::HeaderStatus::Foreign;
            if (kept)
                kept->push_back(c);
            continue;
        }
        char* zero = static_cast<char*>(std::memchr(cur, '\0', static_cast<std::size_t>(end - cur)));
        char* stop = zero ? zero : end;
        length += static_cast<std::size_t>(stop - cur);
        if (length > GZip::kFieldLimit)
            return GZip::HeaderStatus::Foreign;
        if (kept)
            kept->append(cur, stop);
        // Past the zero when one was found, else to the end so that the next sgetc refills.
        Access::setGet(&in, Access::gbegin(&in), zero ? stop + 1 : end, end);
        if (zero)
            return GZip::HeaderStatus::Valid;
    }
}

} // namespace

GZip::HeaderStatus GZip::readHeader(std::streambuf& input, Header& header)
{
    header = Header{};
    // Only peeked, so a non-GZip first byte stays unread.
    if (input.sgetc() != kID1)
        return HeaderStatus::Foreign;
    // The header CRC covers every header byte before it.
    Vek::CRCbuf<Vek::CRC32> in(&input);
    unsigned char fixed[kFixedSize];
    const auto got = static_cast<std::size_t>(in.sgetn(reinterpret_cast<char*>(fixed), kFixedSize));
    // Each check looks only at bytes that arrived: an input of just 1F 8B 08 passes them and is
    // Truncated below, while 1F 00 is Foreign.
    if ((got > 1 && fixed[1] != kID2) || (got > 2 && fixed[2] != kDeflate) || (got > 3 && (fixed[3] & kReserved)))
        return HeaderStatus::Foreign;
    if (got < kFixedSize)
        return HeaderStatus::Truncated;
    header.flags = fixed[3];
    header.modificationTime = littleEndian(fixed + 4, 4);

    if (header.flags & kExtra) {
        unsigned char length[2];
        // XLEN, two bytes little-endian, then that many bytes of extra field, which are passed
        // over.
        if (in.sgetn(reinterpret_cast<char*>(length), 2) != 2 || !skip(in, littleEndian(length, 2)))
            return HeaderStatus::Truncated;
    }
    if (header.flags & kName) {
        header.hasName = true;
        if (const HeaderStatus status = readZeroTerminated(in, &header.name); status != HeaderStatus::Valid)
            return status;
    }
    if (header.flags & kComment) {
        if (const HeaderStatus status = readZeroTerminated(in, nullptr); status != HeaderStatus::Valid)
            return status;
    }
    if (header.flags & kHeaderCRC) {
        // Taken before the stored two bytes are read, since reading them would add them to the
        // CRC; the header CRC is the low 16 bits.
        const std::uint32_t computed = in.inputValue() & 0xFFFF;
        unsigned char stored[2];
        if (in.sgetn(reinterpret_cast<char*>(stored), 2) != 2)
            return HeaderStatus::Truncated;
        if (littleEndian(stored, 2) != computed)
            return HeaderStatus::Foreign;
    }
    return HeaderStatus::Valid;
}
