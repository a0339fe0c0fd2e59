// MacBinaryCRC: the CRC-16 of MacBinary II headers (polynomial 0x1021, start 0, no reflection).
#include "MacBinaryCRC.h"

#include <array>

namespace {

// kTable[b]: the register after shifting the byte b through it from zero.
constexpr std::array<std::uint16_t, 256> kTable = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1;
        table[byte] = static_cast<std::uint16_t>(crc);
    }
    return table;
}();

} // namespace

void MacBinaryCRC::update(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    unsigned crc = state_;
    for (const auto* end = p + size; p < end; ++p)
        crc = (crc << 8 ^ kTable[(crc >> 8 ^ *p) & 0xFF]) & 0xFFFF;
    state_ = static_cast<std::uint16_t>(crc);
}
