// The 6-bit block converter shared by the Base64, UU and hex streams, with their tables.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace text2binary {

using Table = std::array<std::int32_t, 256>;
using Alphabet = std::array<char, 64>;

// A byte with no value in a table.
inline constexpr std::int32_t kNoValue = -1;

constexpr Alphabet makeAlphabet(const char (&characters)[65])
{
    Alphabet alphabet{};
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        alphabet[i] = characters[i];
    return alphabet;
}

constexpr Table makeBase64Table()
{
    Table table{};
    table.fill(kNoValue);
    constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::int32_t value = 0; value < 64; ++value) {
        const auto c = static_cast<unsigned char>(kCharacters[value]);
        table[c] = value;
        // Mail gateways that set the top bit leave the character readable.
        table[c | 0x80u] = value;
    }
    // Padding takes its place in a group as zero bits; the stream counts it separately.
    table[static_cast<unsigned char>('=')] = 0;
    return table;
}

constexpr Table makeUUTable()
{
    Table table{};
    table.fill(kNoValue);
    // Space and "`" both mean 0; high-bit bytes read like their 7-bit forms shifted by 0x80.
    for (std::size_t c = 0x20; c < table.size(); ++c)
        table[c] = static_cast<std::int32_t>((c - 0x20) % 64);
    return table;
}

// A table split by a character's position in its group: each entry holds the value's bits
// already placed in the group's 3 bytes as they lie in memory, so that a group is four
// lookups, an OR and one 4-byte store. Characters without a value set kNotPlaced.
using GroupTables = std::array<std::array<std::uint32_t, 256>, 4>;
inline constexpr std::uint32_t kNotPlaced = 0x01000000;

constexpr GroupTables makeGroupTables(const Table& table)
{
    GroupTables groups{};
    for (std::size_t position = 0; position < groups.size(); ++position) {
        for (std::size_t c = 0; c < 256; ++c) {
            if (table[c] < 0) {
                groups[position][c] = kNotPlaced;
                continue;
            }
            const std::uint32_t bits = static_cast<std::uint32_t>(table[c]) << (6 * (3 - position));
            if constexpr (std::endian::native == std::endian::little)
                groups[position][c] = (bits >> 16 & 0xFF) | (bits & 0xFF00) | (bits & 0xFF) << 16;
            else
                groups[position][c] = bits << 8;
        }
    }
    return groups;
}

// Decodes whole groups from in while they hold only values, at most maxGroups of them;
// returns how many. Each store writes one byte beyond its group, so out needs room for
// 3 bytes per group and one more.
inline std::size_t decodeGroups(const unsigned char* in, std::size_t maxGroups, char* out, const GroupTables& groups)
{
    std::size_t n = 0;
    for (; n < maxGroups; ++n, in += 4, out += 3) {
        const std::uint32_t bits = groups[0][in[0]] | groups[1][in[1]] | groups[2][in[2]] | groups[3][in[3]];
        if (bits >= kNotPlaced)
            break;
        std::memcpy(out, &bits, sizeof bits);
    }
    return n;
}

} // namespace text2binary

class Text2BinaryDecoder {
public:
    using Table = text2binary::Table;
    using Alphabet = text2binary::Alphabet;

    static constexpr Table kBase64Table = text2binary::makeBase64Table();
    static constexpr Alphabet kBase64Alphabet =
        text2binary::makeAlphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    static constexpr Table kUUTable = text2binary::makeUUTable();
    // Value 0 is a space, not "`".
    static constexpr Alphabet kUUAlphabet =
        text2binary::makeAlphabet(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_");

    // The block size is the most characters an owner converts at once; it must be positive.
    explicit Text2BinaryDecoder(int blockSize);

    int blockSize() const { return blockSize_; }

    // Converts the characters in place into bytes and returns their number. White space takes
    // no place in a group; any other character without a value is an error. A final group of
    // 2 or 3 values gives 1 or 2 bytes, a lone value none.
    std::size_t decode(char* begin, char* end, const Table& table) const;

    // Converts the bytes in place into characters (the range must have room for 4 per 3) and
    // returns their number. A final group of 1 or 2 bytes gives 2 or 3 characters, unpadded.
    std::size_t encode(char* begin, char* end, const Alphabet& alphabet) const;

    // Characters that encode gives for n bytes.
    static constexpr std::size_t encodedSize(std::size_t n) { return n / 3 * 4 + (n % 3 ? n % 3 + 1 : 0); }

    // White space as the C locale knows it: ignored between characters of a block.
    static constexpr bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

private:
    int blockSize_;
};
