// BinHexCRC: the CRC-16 that guards the header and the two forks of BinHex 4.0 data.
#include "BinHexCRC.h"

void BinHexCRC::update(const char* data, std::size_t size)
{
    crc_.update(data, size);
}

std::uint16_t BinHexCRC::value() const
{
    return crc_.value();
}
