// The CRC-32 and the checksumming pass-through filter.
#include "VekCRCbuf.h"
#include "TestStreams.h"
#include "VekCRC32.h"
#include "Vekbytebuf.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <sstream>
#include <string>

namespace {

std::uint32_t zlibCRC(const std::string& data)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string randomBytes(std::size_t n)
{
    std::mt19937 random(4242);
    std::string bytes(n, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

std::uint32_t crcOf(const std::string& data)
{
    Vek::CRC32 crc;
    crc.update(data.data(), data.size());
    return crc.value();
}

TEST(VekCRC32, MatchesTheStandardCRC)
{
    EXPECT_EQ(crcOf(""), 0u);
    EXPECT_EQ(crcOf("123456789"), 0xCBF43926u);
    // Every tail length of the eight-byte steps, and updates in pieces.
    const std::string data = randomBytes(1000);
    for (std::size_t n = 0; n < 40; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(crcOf(data.substr(0, n)), zlibCRC(data.substr(0, n)));
    }
    Vek::CRC32 pieces;
    for (std::size_t pos = 0; pos < data.size(); pos += 13)
        pieces.update(data.data() + pos, std::min<std::size_t>(13, data.size() - pos));
    EXPECT_EQ(pieces.value(), zlibCRC(data));
}

TEST(VekCRCbuf, PassesBytesThroughAndChecksumsWhatWasRead)
{
    const std::string data = randomBytes(5000);
    test::DribbleBuf source(data);
    {
        Vek::CRCbuf<Vek::CRC32> crc(&source);
        std::string read;
        for (int i = 0; i < 100; ++i)
            read += static_cast<char>(crc.sbumpc());
        EXPECT_EQ(crc.inputValue(), zlibCRC(data.substr(0, 100)));
        read += test::readAll(crc);
        EXPECT_EQ(read, data);
        EXPECT_EQ(crc.inputValue(), zlibCRC(data));
    }
    EXPECT_EQ(source.sgetc(), EOF);
}

TEST(VekCRCbuf, HandsOutTheSourcesOwnWindowAndGivesBackTheRest)
{
    std::string data = "abcdefgh";
    Vek::bytebuf source(data.data(), data.data() + data.size());
    {
        Vek::CRCbuf<Vek::CRC32> crc(&source);
        EXPECT_EQ(crc.sgetc(), 'a');
        EXPECT_EQ(Vek::StreambufAccess::gcur(&crc), data.data());
        crc.sbumpc();
        crc.sbumpc();
        EXPECT_EQ(crc.inputValue(), zlibCRC("ab"));
    }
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
        EXPECT_EQ(crc.inputValue(), 0u);
    }
    EXPECT_EQ(sink.str(), data);
}

} // namespace
