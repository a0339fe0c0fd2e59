// GZipstreambuf: round trips at every buffer edge, the bytes after the stream, damage.
#include "GZipstreambuf.h"
#include "TestStreams.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <zlib.h>

namespace {

std::string deflate(const std::string& data, int level = Z_DEFAULT_COMPRESSION)
{
    std::stringbuf sink;
    GZipstreambuf deflater(&sink, level);
    // Written in uneven pieces, so that the put area fills and flushes mid-way.
    for (std::size_t i = 0; i < data.size(); i += 40000)
        deflater.sputn(data.data() + i, static_cast<std::streamsize>(std::min<std::size_t>(40000, data.size() - i)));
    EXPECT_EQ(deflater.pubsync(), 0);
    return sink.str();
}

// zlib's own inflater, as the independent judge of what was deflated.
std::string zlibInflate(const std::string& deflated, std::size_t size)
{
    std::string out(size, '\0');
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

std::string randomBytes(std::size_t size)
{
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

TEST(GZipstreambufTest, RoundTripsThroughDribbledInput)
{
    const struct {
        std::string data;
        const char* why;
    } kCases[] = {
        {"", "empty"},
        {"x", "one byte"},
        {std::string(300000, 'a'), "runs far longer than the work buffer"},
        {randomBytes(150000), "stored blocks across several work buffers"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const std::string deflated = deflate(c.data);
        EXPECT_EQ(zlibInflate(deflated, c.data.size()), c.data);
        test::DribbleBuf source(deflated, 613);
        GZipstreambuf inflater(&source);
        EXPECT_EQ(test::readAll(inflater), c.data);
        EXPECT_TRUE(inflater.ended());
        EXPECT_EQ(inflater.totalOut(), c.data.size());
        EXPECT_EQ(inflater.sgetc(), EOF) << "a further read ends again";
    }
}

TEST(GZipstreambufTest, GivesBackTheBytesAfterTheStream)
{
    const std::string data = "the body " + std::string(5000, 'b');
    for (std::size_t step : {1u, 3u, 7u, 4096u}) {
        SCOPED_TRACE(step);
        test::DribbleBuf source(deflate(data) + "TRAILER!" + deflate("second"), step);
        GZipstreambuf inflater(&source);
        EXPECT_EQ(test::readAll(inflater), data);
        std::string trailer(8, '\0');
        ASSERT_EQ(source.sgetn(trailer.data(), 8), 8);
        EXPECT_EQ(trailer, "TRAILER!");
        // The next stream starts where the source stands now.
        inflater.restart();
        EXPECT_EQ(test::readAll(inflater), "second");
        EXPECT_EQ(inflater.totalOut(), 6u);
    }
}

TEST(GZipstreambufTest, AStreamCutShortGivesWhatItHas)
{
    const std::string data = randomBytes(20000) + std::string(20000, 'z');
    const std::string deflated = deflate(data);
    test::DribbleBuf source(deflated.substr(0, deflated.size() / 2));
    GZipstreambuf inflater(&source);
    const std::string got = test::readAll(inflater);
    EXPECT_FALSE(inflater.ended());
    EXPECT_GT(got.size(), 0u);
    EXPECT_EQ(got, data.substr(0, got.size()));
}

TEST(GZipstreambufTest, CorruptDataFailsOnEveryRead)
{
    std::string deflated = deflate(std::string(100000, 'q') + randomBytes(100000));
    // A first block of the reserved type 3.
    deflated[0] = 0x07;
    test::DribbleBuf source(deflated);
    GZipstreambuf inflater(&source);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            inflater.sgetc();
            FAIL() << "no error";
        } catch (const GZipError& error) {
            EXPECT_EQ(error.key(), "gziperror");
            EXPECT_EQ(error.argument(), "invalid block type");
        }
    }
}

TEST(GZipstreambufTest, HandsOutWhatCameBeforeTheDamage)
{
    const std::string good = randomBytes(30000);
    // One stored block that is not the last, then a block of the reserved type 3.
    const auto length = static_cast<std::uint16_t>(good.size());
    std::string broken = {'\x00', static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
                          static_cast<char>(~length & 0xFF), static_cast<char>((~length >> 8) & 0xFF)};
    broken += good + '\x07';
    test::DribbleBuf source(broken, 4096);
    GZipstreambuf inflater(&source);
    std::string got;
    EXPECT_THROW(
        {
            for (int c = inflater.sbumpc(); c != EOF; c = inflater.sbumpc())
                got += static_cast<char>(c);
        },
        GZipError);
    EXPECT_EQ(got, good);
}

} // namespace
