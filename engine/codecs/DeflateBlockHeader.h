// DeflateBlockHeader: reads the header of one deflate block by zlib's rules, to choose its inflater.
#pragma once

#include <cstddef>
#include <cstdint>

// ISA-L builds Huffman tables from incomplete code sets that zlib refuses, and fixed blocks and
// the one-code sets zlib allows leave bit patterns that both reject with different effects. Only
// blocks on which the two cannot differ go to ISA-L; the header is read here first, as zlib reads it.
class DeflateBlockHeader {
public:
    enum class Verdict {
        Fast,    // a stored block with matching lengths, or complete codes in every table
        Careful, // anything else: zlib reads the block and says what is wrong with it
        Short,   // the header runs past the bytes given
    };

    // Reads the header that starts at the low bit of bits (count bits, fewer than 64) and goes on
    // in data. final is set when the block is the last one; with Fast, headerBits (when given) is
    // the length of the header in bits, counted from the first of bits.
    static Verdict read(std::uint64_t bits, int count, const unsigned char* data, std::size_t size, bool& final,
                        int* headerBits = nullptr);
};
