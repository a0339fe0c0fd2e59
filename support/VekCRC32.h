// Vek::CRC32: the CRC-32 of zlib and yEnc (reflected polynomial 0xEDB88320), by carry-less
// multiplication where the processor has it, eight bytes a step otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Vek {

namespace crc32_detail {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables makeTables()
{
    Tables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? crc >> 1 ^ 0xEDB88320u : crc >> 1;
        tables[0][i] = crc;
    }
    // tables[k][i]: the effect of byte i followed by k zero bytes.
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i)
            tables[k][i] = tables[0][tables[k - 1][i] & 0xFF] ^ tables[k - 1][i] >> 8;
    }
    return tables;
}

inline constexpr Tables kTables = makeTables();

// Little-endian whatever the machine's order, as the tables expect.
inline std::uint32_t load32(const unsigned char* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Slicing by 8: one lookup per byte, the eight of a step independent of each other.
inline std::uint32_t updateSliced(std::uint32_t crc, const unsigned char* p, std::size_t n)
{
    const auto& t = kTables;
    for (; n >= 8; n -= 8, p += 8) {
        const std::uint32_t low = crc ^ load32(p);
        const std::uint32_t high = load32(p + 4);
        crc = t[7][low & 0xFF] ^ t[6][low >> 8 & 0xFF] ^ t[5][low >> 16 & 0xFF] ^ t[4][low >> 24] ^
              t[3][high & 0xFF] ^ t[2][high >> 8 & 0xFF] ^ t[1][high >> 16 & 0xFF] ^ t[0][high >> 24];
    }
    for (; n > 0; --n, ++p)
        crc = t[0][(crc ^ *p) & 0xFF] ^ crc >> 8;
    return crc;
}

// Below this many bytes the tables win over setting up the folding.
inline constexpr std::size_t kFoldMinimum = 128;

// Longer runs: folding by carry-less multiplication when the processor has it, the tables otherwise.
std::uint32_t updateLong(std::uint32_t crc, const unsigned char* p, std::size_t n);

} // namespace crc32_detail

class CRC32 {
public:
    void update(const char* data, std::size_t n)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(data);
        state_ = n >= crc32_detail::kFoldMinimum ? crc32_detail::updateLong(state_, p, n)
                                                 : crc32_detail::updateSliced(state_, p, n);
    }

    std::uint32_t value() const { return state_ ^ 0xFFFFFFFFu; }
    void reset() { state_ = 0xFFFFFFFFu; }

private:
    std::uint32_t state_ = 0xFFFFFFFFu;
};

// The CRC-32 of a run followed by another, from the value of each and the second one's length:
// what segments checksummed one by one add up to, without reading them again.
std::uint32_t crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

} // namespace Vek
