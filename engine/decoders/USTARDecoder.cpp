// Extracts a POSIX ustar archive: the tar loop with the ustar header fields.
#include "USTARDecoder.h"

#include "Vekrewindstreambuf.h"

#include <cstring>

namespace {

constexpr std::size_t kMagicOffset = 257;
constexpr std::size_t kPrefixOffset = 345;
constexpr std::size_t kPrefixWidth = 155;
// star writes a shorter prefix followed by times, and marks its blocks with "tar" at 508.
constexpr std::size_t kStarPrefixWidth = 131;
constexpr std::size_t kStarMagicOffset = 508;

} // namespace

bool USTARDecoder::test(Vek::rewindstreambuf& input)
{
    Block block;
    return readFirstBlock(input, block) && textField(block, kMagicOffset, 6) == "ustar";
}

TARDecoder::Header USTARDecoder::parseHeader(const Block& block) const
{
    Header header = parseCommonFields(block);
    if (header.end)
        return header;
    // Version, owner and group names and device numbers (263 to 344) are not applied.
    const bool star = std::memcmp(block.data() + kStarMagicOffset, "tar", 4) == 0;
    const std::string prefix = textField(block, kPrefixOffset, star ? kStarPrefixWidth : kPrefixWidth);
    // One "/" joins the two parts, whether or not the prefix ends with one; no prefix, no "/".
    if (!prefix.empty())
        header.name = prefix.ends_with("/") ? prefix + header.name : prefix + "/" + header.name;
    return header;
}
