// Hexstreambuf and BinHexstreambuf: the 6-bit and the run-length layers of BinHex 4.0 text.
#pragma once

#include "Text2BinaryDecoder.h"
#include "Text2BinaryVector.h"
#include "TextLineEndbuf.h"

#include <array>
#include <cstddef>
#include <exception>
#include <streambuf>
#include <string>

// The 6-bit text between the two ":" of BinHex to bytes when read, bytes to that text when
// written. Reading skips line ends and stops before the closing ":", which stays in the
// buffer below for the owner; the opening ":" is the owner's to consume. Input that ends
// before the closing ":" is "prematureeoferror". Writing gives lines of 64 characters
// separated by CR LF and writes no ":". One direction per stream: both share one buffer.
class Hexstreambuf : public std::streambuf {
public:
    using Table = Text2BinaryDecoder::Table;
    using Alphabet = Text2BinaryDecoder::Alphabet;

    // The characters of the values 0 to 63.
    static constexpr Alphabet kHexAlphabet =
        text2binary::makeAlphabet("!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr");
    // The value of each character, -1 for none; ":" reads as 0 so that a line test can take
    // whole lines, delimiters and all.
    static constexpr Table kHexTable = [] {
        Table table{};
        table.fill(text2binary::kNoValue);
        for (std::size_t value = 0; value < kHexAlphabet.size(); ++value)
            table[static_cast<unsigned char>(kHexAlphabet[value])] = static_cast<std::int32_t>(value);
        table[static_cast<unsigned char>(':')] = 0;
        return table;
    }();

    explicit Hexstreambuf(std::streambuf* below);
    // Encodes and writes what is still waiting.
    ~Hexstreambuf() override;
    Hexstreambuf(const Hexstreambuf&) = delete;
    Hexstreambuf& operator=(const Hexstreambuf&) = delete;

protected:
    int underflow() override;
    int overflow(int c) override;
    int sync() override;

private:
    // How a block of text ended.
    enum class Block {
        Full,  // its 512 characters were read; more may follow
        Colon, // the closing ":" is next
    };
    Block decodeBlock(char*& out);

    // Text is converted in blocks of 512 characters, line ends not counted: a group cut by a
    // block's end (possible only where white space stands in the text) is finished there.
    static constexpr std::size_t kBlockChars = 512;
    static constexpr std::size_t kBlockBytes = kBlockChars / 4 * 3;
    // One block per fill and 384 bytes per flush would give the same bytes and text: a fill
    // decodes whole blocks and delivers only those finished before an error, and a full put
    // area is a multiple of 3 bytes, so flushes join without a partial group. Larger buffers
    // mean fewer calls per byte.
    static constexpr std::size_t kBufferSize = 64 * kBlockChars;
    static constexpr std::size_t kPutBytes = kBufferSize / 4 * 3;

    Vek::TextLineEndbuf lines_;
    Text2BinaryDecoder converter_;
    // The vector loop of the processor's level, chosen at construction; null for scalar.
    text2binary::VectorDecode vector_;
    // The vector loop may write beyond what it decoded.
    std::array<char, kBufferSize + text2binary::kVectorSlack> buffer_;
    // An error met after some blocks of a fill were decoded; raised once those are read.
    std::exception_ptr pending_;
};

// The bytes of BinHex text, over its hex layer: reading undoes the run-length encoding,
// writing applies it. Reading ends where the hex layer ends, at the closing ":".
class BinHexstreambuf : public std::streambuf {
public:
    explicit BinHexstreambuf(std::streambuf* below);
    // Emits the open run and flushes the hex layer.
    ~BinHexstreambuf() override;
    BinHexstreambuf(const BinHexstreambuf&) = delete;
    BinHexstreambuf& operator=(const BinHexstreambuf&) = delete;

    // Whether the line (without its line end) is exactly the BinHex 4.0 banner.
    static bool isBanner(const std::string& line);
    // Whether the line (without its line end) reads as BinHex text: not empty, after one
    // optional leading ":" only hex characters and ":", and 64 characters long or more or
    // ending with ":".
    static bool isBinHexLine(const std::string& line);

protected:
    int underflow() override;
    int overflow(int c) override;
    int sync() override;

private:
    // Writes the open run at out: the byte, then once more or a marker and its count.
    void emitRun(char*& out);
    // Runs the bytes through the run encoder into the hex layer; false if it refuses them.
    bool writeRuns(const char* bytes, std::size_t n);

    static constexpr unsigned char kMarker = 0x90;
    static constexpr int kLongestRun = 255;
    // A fill is made of chunks that each end at the first step that brings them to 256 bytes
    // or more; a chunk never exceeds 255 + 254 bytes.
    static constexpr std::size_t kChunkBytes = 256;
    static constexpr std::size_t kChunkRoom = 512;
    // One chunk per fill would give the same bytes: a fill delivers only the chunks finished
    // before an error. Larger fills mean fewer calls per byte, and a fill of 64 KiB or more
    // goes to a file without a copy; the put area size only sets how often runs are passed on.
    static constexpr std::size_t kBufferSize = 136 * kChunkRoom;

    Hexstreambuf hex_;
    std::array<char, kBufferSize> buffer_;
    // Reading: the last byte produced, which a count repeats; 0xFF before the first.
    unsigned char last_ = 0xFF;
    // Writing: the byte of the run being counted (-1 for none) and its length so far.
    int runByte_ = -1;
    int runCount_ = 0;
    // An error met after some chunks of a fill were decoded; raised once those are read.
    std::exception_ptr pending_;
};
