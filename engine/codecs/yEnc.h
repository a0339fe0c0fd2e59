// yEnc: the mix-in of the yEnc decoders, with a post's CRC values and the keyword-line parser.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class yEnc {
public:
    // The keys of a "=ybegin", "=ypart" or "=yend" line, in lower case. A value ends at the
    // next space and the first of a repeated key wins, except "name", which takes the rest of
    // the line (spaces and all) and comes back as a legal file name.
    static std::map<std::string, std::string> parse(const std::string& line);

    // The "crc32" of the end line, and the CRC-32 of the bytes decoded.
    std::uint32_t declaredCRC = 0;
    std::uint32_t computedCRC = 0;
};
