// MacBinaryCRC: the CRC-16 of MacBinary II headers (polynomial 0x1021, start 0, no reflection).
#pragma once

#include <cstddef>
#include <cstdint>

// The checksum type of Vek::CRCbuf that MacBinary headers carry at offset 124; the same function
// is known as CRC-16/XMODEM.
class MacBinaryCRC {
public:
    void update(const char* data, std::size_t size);
    std::uint16_t value() const { return state_; }

private:
    std::uint16_t state_ = 0;
};
