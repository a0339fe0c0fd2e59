// yEnc body decoding and encoding streams.
#include "yEncstreambuf.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace {

// Short windows meet escapes cut in two, long ones the eight-at-a-time path.
const std::size_t kSteps[] = {7, 97, std::size_t{1} << 24};

// "hello" with 42 added to each byte.
const std::string kHello = "\x92\x8F\x96\x96\x99";

struct Decoded {
    std::string bytes;
    std::string left; // what stays in the source
};

Decoded decode(const std::string& text, std::uint64_t count, std::size_t maxStep)
{
    test::DribbleBuf source(text, maxStep);
    Decoded result;
    {
        yEncstreambuf yenc(&source);
        yenc.setRemaining(count);
        result.bytes = test::readAll(yenc);
    }
    result.left = test::readAll(source);
    return result;
}

std::string encode(const std::string& bytes)
{
    std::stringbuf sink;
    {
        yEncstreambuf yenc(&sink);
        yenc.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return sink.str();
}

TEST(yEncstreambuf, DecodesEscapesAndSkipsLineEnds)
{
    constexpr auto kAll = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::string in;
        std::uint64_t count;
        std::string out;
        std::string left;
        const char* why;
    } kCases[] = {
        {kHello, 5, "hello", "", "plain characters"},
        {"=@=n=I=J=M=}", 6, "\xD6\x04\xDF\xE0\xE3\x13", "", "escapes"},
        {"\x92\x8F\r\n\x96\n\x96\r\x99", 5, "hello", "", "CR and LF skipped"},
        {kHello + "\r\n=yend size=5\r\n", 5, "hello", "\r\n=yend size=5\r\n", "the end line stays"},
        {"\x92=n\r\n=yend", 2, "h\x04", "\r\n=yend", "stops right after an escape pair"},
        {kHello, 3, "hel", "\x96\x99", "no more than the count"},
        {kHello, 0, "", kHello, "a count of 0 reads nothing"},
        {"\x92\x8F", 4294967295u, "he", "", "a count beyond the body ends with the input"},
        {"\x92\x8F", kAll, "he", "", "the largest count"},
        {"\x92=", 5, "h", "", "= at the very end gives nothing"},
    };
    for (const std::size_t step : kSteps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            const Decoded d = decode(c.in, c.count, step);
            EXPECT_EQ(d.bytes, c.out);
            EXPECT_EQ(d.left, c.left);
        }
    }
}

TEST(yEncstreambuf, CountsDownWhatItDelivers)
{
    test::DribbleBuf source(kHello);
    yEncstreambuf yenc(&source);
    yenc.setRemaining(10);
    EXPECT_EQ(test::readAll(yenc), "hello");
    EXPECT_EQ(yenc.remaining(), 5u);
}

TEST(yEncstreambuf, WithoutATargetReadsNothingAndWritesFail)
{
    yEncstreambuf yenc(nullptr);
    yenc.setRemaining(5);
    EXPECT_EQ(yenc.sgetc(), EOF);
    yenc.sputc('a');
    EXPECT_EQ(yenc.pubsync(), -1);
}

TEST(yEncstreambuf, EncodesCriticalCharactersEverywhere)
{
    EXPECT_EQ(encode("\xD6\x04\xDF\xE0\xE3\x13"), "=@=n=I=J=M=}");
    EXPECT_EQ(encode("hello"), kHello);
    EXPECT_EQ(encode(""), "");
}

TEST(yEncstreambuf, BreaksLinesOf128BeforeTheNextByte)
{
    // 'a' - 42 encodes as 'a'; 0x13 as the escape pair "=}".
    const std::string plain(1, 'a' - 42);
    const struct {
        std::string in;
        std::string out;
        const char* why;
    } kCases[] = {
        {std::string(128, 'a' - 42), std::string(128, 'a'), "a full line has no line end"},
        {std::string(129, 'a' - 42), std::string(128, 'a') + "\r\na", "the break comes before the next byte"},
        {std::string(127, 'a' - 42) + "\x13" + plain, std::string(127, 'a') + "=}\r\na", "an escape pair at 127"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(encode(c.in), c.out);
    }
}

TEST(yEncstreambuf, EncodedBodiesReadBack)
{
    // Every byte value at every alignment, then more than one buffer's worth.
    std::string bytes;
    for (int round = 0; round < 300; ++round) {
        for (int i = 0; i < 256; ++i)
            bytes += static_cast<char>((i * 7 + round) & 0xFF);
        bytes += std::string(static_cast<std::size_t>(round % 9), 'a');
    }
    const std::string text = encode(bytes) + "\r\n=yend";
    for (const std::size_t step : kSteps) {
        SCOPED_TRACE(step);
        const Decoded d = decode(text, bytes.size(), step);
        EXPECT_EQ(d.bytes, bytes);
        EXPECT_EQ(d.left, "\r\n=yend");
    }
}

} // namespace
