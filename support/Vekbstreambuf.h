// Reads and writes fixed-size binary fields in a chosen byte order over a stream buffer.
#pragma once

#include "VekError.h"

#include <cstdint>
#include <streambuf>
#include <string>

namespace Vek {

// Wraps a stream buffer that it does not delete. Short reads throw "prematureeoferror" and short
// writes throw WriteError; count_ adds bytes moved in either direction.
class bstreambuf {
public:
    enum class ByteOrder { BigEndian, LittleEndian };

    // The first bit of a byte is its top bit in big-endian order and its lowest bit in
    // little-endian order.
    explicit bstreambuf(std::streambuf* buffer, ByteOrder order = ByteOrder::BigEndian)
        : buffer_(buffer), order_(order), bitMask_(order == ByteOrder::BigEndian ? 0x80 : 0x01)
    {
    }

    std::streambuf* buffer() const { return buffer_; }
    ByteOrder byteOrder() const { return order_; }
    // Bytes read or written through this object.
    std::uint64_t count() const { return count_; }

    std::uint8_t read8() { return static_cast<std::uint8_t>(readValue(1)); }
    std::uint16_t read16() { return static_cast<std::uint16_t>(readValue(2)); }
    std::uint32_t read32() { return static_cast<std::uint32_t>(readValue(4)); }
    void read(char* data, std::size_t size)
    {
        // A short read throws before count_ is advanced.
        if (static_cast<std::size_t>(buffer_->sgetn(data, static_cast<std::streamsize>(size))) != size)
            VEK_THROW(InternalError, "prematureeoferror");
        count_ += size;
    }
    std::string readString(std::size_t size)
    {
        std::string text(size, '\0');
        read(text.data(), size);
        return text;
    }

    void write8(std::uint8_t value) { writeValue(value, 1); }
    void write16(std::uint16_t value) { writeValue(value, 2); }
    void write32(std::uint32_t value) { writeValue(value, 4); }
    void write(const char* data, std::size_t size)
    {
        // Pending bits go out first, so they come before these bytes.
        flushBits();
        if (static_cast<std::size_t>(buffer_->sputn(data, static_cast<std::streamsize>(size))) != size)
            VEK_THROW(WriteError);
        count_ += size;
    }

    // Collects single bits into a byte; a whole-byte write first writes out the pending bits.
    void writeBit(bool bit)
    {
        if (bit)
            bits_ |= bitMask_;
        hasBits_ = true;
        // After the eighth bit the mask shifts out of the byte and becomes 0. In big-endian order,
        // bits 1, 0, 1 followed by five zeros make 0xA0.
        bitMask_ = order_ == ByteOrder::BigEndian ? bitMask_ >> 1 : static_cast<std::uint8_t>(bitMask_ << 1);
        if (bitMask_ == 0)
            flushBits();
    }
    // A partial byte goes out with its unset bits zero, and the bit position starts over.
    void flushBits()
    {
        if (!hasBits_)
            return;
        const char byte = static_cast<char>(bits_);
        // Cleared before the write, which calls flushBits again; if it stayed set, the two would
        // call each other without end.
        hasBits_ = false;
        bits_ = 0;
        bitMask_ = order_ == ByteOrder::BigEndian ? 0x80 : 0x01;
        write(&byte, 1);
    }

private:
    std::uint32_t readValue(int size)
    {
        unsigned char bytes[4];
        read(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(size));
        std::uint32_t value = 0;
        for (int i = 0; i < size; ++i) {
            // Bytes 0x12 0x34 read as 0x1234 in big-endian order and as 0x3412 in little-endian
            // order.
            const int index = order_ == ByteOrder::BigEndian ? i : size - 1 - i;
            value = (value << 8) | bytes[index];
        }
        return value;
    }
    void writeValue(std::uint32_t value, int size)
    {
        unsigned char bytes[4];
        for (int i = 0; i < size; ++i) {
            // write16(0x1234) puts out 0x12 0x34 in big-endian order and 0x34 0x12 in
            // little-endian order.
            const int shift = order_ == ByteOrder::BigEndian ? 8 * (size - 1 - i) : 8 * i;
            bytes[i] = static_cast<unsigned char>(value >> shift);
        }
        write(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    }

    std::streambuf* buffer_;
    ByteOrder order_;
    std::uint8_t bits_ = 0;
    bool hasBits_ = false;
    std::uint8_t bitMask_;
    std::uint64_t count_ = 0;
};

} // namespace Vek
