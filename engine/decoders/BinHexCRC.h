// BinHexCRC: the CRC-16 that guards the header and the two forks of BinHex 4.0 data.
#pragma once

#include "MacBinaryCRC.h"

#include <cstddef>
#include <cstdint>

// BinHex shifts each byte into the register and finishes a value with two zero bytes; that
// equals the CRC-16 that MacBinaryCRC computes directly, so it is computed that way.
class BinHexCRC {
public:
    void update(const char* data, std::size_t size);
    std::uint16_t value() const;

private:
    MacBinaryCRC crc_;
};
