// GZip: the member header of RFC 1952, shared by the recognition test and the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>

class GZip {
public:
    // FLG bits.
    static constexpr std::uint8_t kText = 0x01;
    static constexpr std::uint8_t kHeaderCRC = 0x02;
    static constexpr std::uint8_t kExtra = 0x04;
    static constexpr std::uint8_t kName = 0x08;
    static constexpr std::uint8_t kComment = 0x10;
    static constexpr std::uint8_t kReserved = 0xE0;

    // A stored name or comment longer than this is taken for damage, not GZip: it bounds what the
    // recognition test reads and what a header can make us hold.
    static constexpr std::size_t kFieldLimit = 65536;

    struct Header {
        std::uint8_t flags = 0;
        // Seconds since 1970 UTC; 0 means that no time is stored.
        std::uint32_t modificationTime = 0;
        bool hasName = false;
        std::string name;
    };

    enum class HeaderStatus {
        Valid,     // a member header, read up to its last byte
        Foreign,   // not a GZip member: wrong magic, method, reserved flag, header CRC or field length
        Truncated, // the input ended inside a header that was GZip so far
    };

    // Reads one member header from the input's current position. The bytes read are consumed
    // whatever the result, except a first byte that is not 0x1F: that one stays unread.
    static HeaderStatus readHeader(std::streambuf& input, Header& header);
};
