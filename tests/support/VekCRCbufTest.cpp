// The CRC-32 and the checksumming pass-through filter.
#include "VekCRCbuf.h"
#include "TestCPU.h"
#include "TestStreams.h"
#include "VekCPU.h"
#include "VekCRC32.h"
#include "Vekbytebuf.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// zlib's crc32 from a zero start is the reference that every test checks Vek::CRC32 against.
std::uint32_t zlibCRC(const std::string& data)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The fixed seed 4242 gives every run the same bytes; each draw keeps only its low byte.
std::string randomBytes(std::size_t n)
{
    std::mt19937 random(4242);
    std::string bytes(n, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

// A one-shot CRC of a whole string through a single update.
std::uint32_t crcOf(const std::string& data)
{
    Vek::CRC32 crc;
    crc.update(data.data(), data.size());
    return crc.value();
}

TEST(VekCRC32, MatchesTheStandardCRC)
{
    EXPECT_EQ(crcOf(""), 0u);
    // The empty input gives 0, and the nine digits give the usual CRC-32 check value.
    EXPECT_EQ(crcOf("123456789"), 0xCBF43926u);
}

using LevelLimit = test::CPULevelLimit;

// The tables, the 16-byte folding and the 64-byte folding each take the lengths they are made
// for: every length up to 300 from several alignments, then lengths where the wide registers
// start and stop, then updates in pieces that cross every path.
TEST(VekCRC32, EveryPathMatchesZlibAtEveryLengthAndAlignment)
{
    const std::string data = randomBytes(6000);
    const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
    for (const Vek::CPULevel level : {Vek::CPULevel::Scalar, Vek::CPULevel::SSSE3, Vek::CPULevel::AVX512}) {
        // Each pass runs under a limit object for its level, made before any CRC is computed and
        // kept until the pass ends.
        const LevelLimit limit(level);
        SCOPED_TRACE(static_cast<int>(level));
        std::vector<std::size_t> lengths;
        for (std::size_t n = 0; n <= 300; ++n)
            lengths.push_back(n);
        for (std::size_t n : {1023, 1024, 1025, 1279, 1280, 1295, 1296, 1311, 4095, 5000, 5981})
            lengths.push_back(n);
        // Starts at offsets 1, 3, 8 and 13 as well as 0; the largest start plus the largest
        // length, 13 + 5981, still fits the 6000 bytes.
        for (const std::size_t offset : {0, 1, 3, 8, 13}) {
            for (const std::size_t n : lengths) {
                Vek::CRC32 crc;
                crc.update(data.data() + offset, n);
                // ASSERT stops at the first mismatch, so one broken path does not print hundreds
                // of failures.
                ASSERT_EQ(crc.value(), crc32(0, bytes + offset, static_cast<uInt>(n))) << n << " from " << offset;
            }
        }
        // The last piece takes whatever remains: 6000 in pieces of 7 ends with a 1-byte tail, and
        // in pieces of 129 with a 66-byte one.
        for (const std::size_t piece : {7, 100, 129, 1500}) {
            Vek::CRC32 pieces;
            for (std::size_t pos = 0; pos < data.size(); pos += piece)
                pieces.update(data.data() + pos, std::min(piece, data.size() - pos));
            EXPECT_EQ(pieces.value(), zlibCRC(data)) << piece;
        }
    }
}

TEST(VekCRC32, CombinesTheValuesOfTwoRuns)
{
    const std::string data = randomBytes(5000);
    for (const std::size_t split : {0, 1, 7, 2500, 4999, 5000}) {
        SCOPED_TRACE(split);
        // Takes the CRCs of the two parts and the length of the second; splits at 0 and 5000 leave
        // one part empty.
        EXPECT_EQ(Vek::crc32Combine(zlibCRC(data.substr(0, split)), zlibCRC(data.substr(split)), data.size() - split),
                  zlibCRC(data));
    }
    // Lengths far beyond any test input, against zlib's own combination.
    for (const std::uint64_t length : {std::uint64_t{1} << 20, std::uint64_t{123456789}, std::uint64_t{1} << 33}) {
        // Checked against zlib's crc32_combine64; a length of 1 << 33 needs the 64-bit length.
        EXPECT_EQ(Vek::crc32Combine(0x12345678u, 0x9ABCDEF0u, length),
                  crc32_combine64(0x12345678u, 0x9ABCDEF0u, static_cast<z_off64_t>(length)));
    }
}

TEST(VekCRCbuf, PassesBytesThroughAndChecksumsWhatWasRead)
{
    const std::string data = randomBytes(5000);
    test::DribbleBuf source(data);
    {
        // After 100 single-byte bumps, inputValue covers exactly those 100 bytes; after the rest
        // is read, it covers all 5000.
        Vek::CRCbuf<Vek::CRC32> crc(&source);
        std::string read;
        for (int i = 0; i < 100; ++i)
            read += static_cast<char>(crc.sbumpc());
        EXPECT_EQ(crc.inputValue(), zlibCRC(data.substr(0, 100)));
        read += test::readAll(crc);
        EXPECT_EQ(read, data);
        EXPECT_EQ(crc.inputValue(), zlibCRC(data));
    }
    // Once the filter is gone, the source stands at its end, so nothing the filter read was left
    // unaccounted in the source.
    EXPECT_EQ(source.sgetc(), EOF);
}

TEST(VekCRCbuf, HandsOutTheSourcesOwnWindowAndGivesBackTheRest)
{
    std::string data = "abcdefgh";
    Vek::bytebuf source(data.data(), data.data() + data.size());
    {
        Vek::CRCbuf<Vek::CRC32> crc(&source);
        EXPECT_EQ(crc.sgetc(), 'a');
        // The get position is inside the source's own buffer, so the filter hands out the source's
        // bytes without copying them.
        EXPECT_EQ(Vek::StreambufAccess::gcur(&crc), data.data());
        crc.sbumpc();
        crc.sbumpc();
        EXPECT_EQ(crc.inputValue(), zlibCRC("ab"));
    }
    // Leaving the scope after two bumps leaves the source at 'c': the unread part of the window
    // goes back to it.
    EXPECT_EQ(source.sgetc(), 'c');
}

TEST(VekCRCbuf, ChecksumsWhatWasWritten)
{
    const std::string data = randomBytes(3000);
    std::stringbuf sink;
    {
        Vek::CRCbuf<Vek::CRC32> crc(&sink);
        crc.sputn(data.data(), 1000);
        EXPECT_EQ(crc.outputValue(), zlibCRC(data.substr(0, 1000)));
        for (std::size_t i = 1000; i < data.size(); ++i)
            crc.sputc(data[i]);
        EXPECT_EQ(crc.outputValue(), zlibCRC(data));
        // Writing updates only outputValue; inputValue stays 0, the CRC of no bytes.
        EXPECT_EQ(crc.inputValue(), 0u);
    }
    // By the time the filter is destroyed, the sink holds all 3000 bytes in order.
    EXPECT_EQ(sink.str(), data);
}

} // namespace
