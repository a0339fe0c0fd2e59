// Deflate streams written bit by bit, for damage no encoder makes: odd Huffman tables, bad symbols.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test {

// Deflate's bit order: values low bit first, Huffman codes high bit first.
class BitWriter {
public:
    void put(unsigned value, int count)
    {
        for (int i = 0; i < count; ++i)
            bits_.push_back((value >> i) & 1);
    }
    void code(std::pair<unsigned, int> c)
    {
        for (int i = c.second - 1; i >= 0; --i)
            bits_.push_back((c.first >> i) & 1);
    }
    // Pads the last byte with zero bits.
    std::string bytes() const
    {
        std::string out((bits_.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < bits_.size(); ++i)
            out[i / 8] = static_cast<char>(out[i / 8] | (bits_[i] << (i % 8)));
        return out;
    }

private:
    std::vector<int> bits_;
};

// Canonical codes for the lengths (0: no code), as {code, length}.
inline std::vector<std::pair<unsigned, int>> canonicalCodes(const std::vector<int>& lengths)
{
    std::vector<std::pair<unsigned, int>> codes(lengths.size(), {0, 0});
    unsigned next = 0;
    for (int length = 1; length <= 15; ++length) {
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == length)
                codes[s] = {next++, length};
        }
        next <<= 1;
    }
    return codes;
}

// A dynamic block header, with each code length sent as its own symbol unless sequence gives the
// symbols (and their extra bits) of the code-length code. Returns the literal/length and distance codes.
struct DynamicHeader {
    std::vector<int> literals;
    std::vector<int> distances;
    std::vector<int> codeLengthLengths{}; // empty: a complete default
    std::vector<std::pair<int, int>> sequence{};
    int literalCount = 0;  // HLIT + 257 as sent; 0: the size of literals
    int distanceCount = 0; // HDIST + 1 as sent; 0: the size of distances
    bool final = true;
};

inline std::pair<std::vector<std::pair<unsigned, int>>, std::vector<std::pair<unsigned, int>>>
writeDynamicHeader(BitWriter& w, const DynamicHeader& h)
{
    static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<int> codeLengths = h.codeLengthLengths;
    if (codeLengths.empty()) {
        // 13 codes of 4 bits and 6 of 5 bits fill the code space exactly.
        for (int i = 0; i < 19; ++i)
            codeLengths.push_back(i < 13 ? 4 : 5);
    }
    w.put(h.final ? 1 : 0, 1);
    w.put(2, 2);
    w.put(static_cast<unsigned>((h.literalCount ? h.literalCount : static_cast<int>(h.literals.size())) - 257), 5);
    w.put(static_cast<unsigned>((h.distanceCount ? h.distanceCount : static_cast<int>(h.distances.size())) - 1), 5);
    w.put(15, 4);
    for (int i = 0; i < 19; ++i)
        w.put(static_cast<unsigned>(codeLengths[kOrder[i]]), 3);
    const auto lengthCodes = canonicalCodes(codeLengths);
    std::vector<std::pair<int, int>> sequence = h.sequence;
    if (sequence.empty()) {
        for (int length : h.literals)
            sequence.push_back({length, 0});
        for (int length : h.distances)
            sequence.push_back({length, 0});
    }
    for (const auto& [symbol, extra] : sequence) {
        w.code(lengthCodes[static_cast<std::size_t>(symbol)]);
        if (symbol == 16)
            w.put(static_cast<unsigned>(extra), 2);
        else if (symbol == 17)
            w.put(static_cast<unsigned>(extra), 3);
        else if (symbol == 18)
            w.put(static_cast<unsigned>(extra), 7);
    }
    return {canonicalCodes(h.literals), canonicalCodes(h.distances)};
}

// Complete tables: literals 0-225 in 8 bits and 226-285 in 9; 2 distances in 4 bits, 28 in 5.
inline std::vector<int> completeLiterals()
{
    std::vector<int> lengths(286, 9);
    std::fill(lengths.begin(), lengths.begin() + 226, 8);
    return lengths;
}
inline std::vector<int> completeDistances()
{
    std::vector<int> lengths(30, 5);
    lengths[0] = lengths[1] = 4;
    return lengths;
}

// The distance symbol and its extra bits for a distance.
inline std::pair<int, unsigned> distanceSymbol(unsigned distance)
{
    static const unsigned kBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                       33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    int symbol = 29;
    while (kBase[symbol] > distance)
        --symbol;
    return {symbol, distance - kBase[symbol]};
}
inline int distanceExtraBits(int symbol)
{
    return symbol < 4 ? 0 : symbol / 2 - 1;
}

} // namespace test
