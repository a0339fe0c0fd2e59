// yEnc body decoding and encoding streams.
#include "yEncstreambuf.h"
#include "TestCPU.h"
#include "TestStreams.h"
#include "VekCPU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

using LevelLimit = test::CPULevelLimit;

// A body as encoders write it, with what they vary: the line length, the line ends, escapes of
// characters that need none.
std::string encodeLoosely(const std::string& bytes, std::mt19937& random)
{
    static const char* const kEnds[] = {"\r\n", "\n", "\r"};
    const std::size_t lineLength = 1 + random() % 300;
    const char* const ending = kEnds[random() % 3];
    std::string text;
    std::size_t column = 0;
    for (const char byte : bytes) {
        if (column >= lineLength) {
            text += ending;
            column = 0;
        }
        const auto e = static_cast<unsigned char>(static_cast<unsigned char>(byte) + 42);
        if (e == 0 || e == '\n' || e == '\r' || e == '=' || (column == 0 && e == '.') || random() % 50 == 0) {
            text += '=';
            text += static_cast<char>(e + 64);
            column += 2;
        } else {
            text += static_cast<char>(e);
            ++column;
        }
    }
    return text;
}

// Text no encoder writes but damaged posts hold: "=", CR, LF and "y" far more often than in
// real bodies, so that "==", "=" before a line end, lone CRs and "=y" meet every block position.
std::string noise(std::size_t n, std::mt19937& random)
{
    static const char kCommon[] = {'=', '\r', '\n', '=', 'a', '.', '\t'};
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned pick = random() % 1000;
        if (pick < 3)
            text += 'y';
        else if (pick < 300)
            text += kCommon[pick % sizeof kCommon];
        else
            text += static_cast<char>(random());
    }
    return text;
}

// The vector loops must give the scalar loop's bytes and leave the same rest, whatever the text,
// the count and the window edges; windows of 1 to 200 bytes put an edge at every block offset.
TEST(yEncstreambuf, VectorLoopsDecodeAsTheScalarLoopDoes)
{
    std::mt19937 random(2024);
    struct Body {
        std::string text;
        std::string bytes; // what it decodes to when whole, empty for noise
    };
    std::vector<Body> bodies;
    for (int i = 0; i < 12; ++i) {
        std::string bytes(1 + random() % 20000, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        bodies.push_back({encodeLoosely(bytes, random) + "\r\n=yend size=" + std::to_string(bytes.size()), bytes});
    }
    for (int i = 0; i < 6; ++i)
        bodies.push_back({noise(1 + random() % 20000, random), {}});
    // Truncated bodies: the input ends anywhere, inside an escape or a line end too.
    for (int i = 0; i < 6; ++i) {
        const std::string& whole = bodies[static_cast<std::size_t>(i)].text;
        bodies.push_back({whole.substr(0, random() % whole.size()), {}});
    }
    const std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    for (const Body& body : bodies) {
        const std::uint64_t counts[] = {kAll, body.bytes.size(), random() % (body.text.size() + 1), 65};
        for (const std::uint64_t count : counts) {
            for (const std::size_t step : {std::size_t{200}, kSteps[2]}) {
                SCOPED_TRACE("body of " + std::to_string(body.text.size()) + ", count " + std::to_string(count) +
                             ", step " + std::to_string(step));
                Decoded scalar;
                {
                    const LevelLimit limit(Vek::CPULevel::Scalar);
                    scalar = decode(body.text, count, step);
                }
                if (!body.bytes.empty() && count >= body.bytes.size()) {
                    EXPECT_EQ(scalar.bytes, body.bytes);
                }
                for (const Vek::CPULevel level : {Vek::CPULevel::SSSE3, Vek::CPULevel::AVX2, Vek::CPULevel::AVX512}) {
                    const LevelLimit limit(level);
                    const Decoded vector = decode(body.text, count, step);
                    ASSERT_EQ(vector.bytes, scalar.bytes) << "level " << static_cast<int>(level);
                    ASSERT_EQ(vector.left, scalar.left) << "level " << static_cast<int>(level);
                }
            }
        }
    }
}

// What a block edge may cut: each sequence after 0 to 140 plain characters, so that it meets
// every offset of the 16-, 32- and 64-character blocks.
TEST(yEncstreambuf, VectorLoopsMeetEscapesAndLineEndsAtEveryBlockOffset)
{
    const char* const kSequences[] = {
        "=\r=yx", // an escaped CR ends no line: "=y" is data there
        "=\n=yx",
        "\r\n=yend", // a keyword line
        "\n=yx",
        "\r=yx",
        "\r\r\n\n=yx",
        "==yx", // "=" escaped, then a plain "y"
        "===yx",
        "====\r\n",
        "=\r\nx",
        "\r\n=\r\n=yx",
        "=a=b=c=d=e=f=g=h=i=j=k=l=m=n=o=p=q=r=s=t=u=v=w=x=y=z",
    };
    const std::string plain(300, 'a');
    for (const char* sequence : kSequences) {
        for (std::size_t before = 0; before <= 140; ++before) {
            SCOPED_TRACE(std::string(sequence) + " after " + std::to_string(before));
            const std::string text = plain.substr(0, before) + sequence + plain + "\r\n=yend";
            Decoded scalar;
            {
                const LevelLimit limit(Vek::CPULevel::Scalar);
                scalar = decode(text, std::numeric_limits<std::uint64_t>::max(), kSteps[2]);
            }
            for (const Vek::CPULevel level : {Vek::CPULevel::SSSE3, Vek::CPULevel::AVX2, Vek::CPULevel::AVX512}) {
                const LevelLimit limit(level);
                const Decoded vector = decode(text, std::numeric_limits<std::uint64_t>::max(), kSteps[2]);
                ASSERT_EQ(vector.bytes, scalar.bytes) << "level " << static_cast<int>(level);
                ASSERT_EQ(vector.left, scalar.left) << "level " << static_cast<int>(level);
            }
        }
    }
}

} // namespace

namespace {

// The step alone, without streams: the text in pieces of every size, as windows cut it, gives
// the bytes of one piece; an "=" cut from its character waits in the state, and "=y" at the
// start of a line stops the step at it.
TEST(yEncstreambuf, StepCarriesEscapesAcrossPieces)
{
    const struct {
        std::string text;
        std::string bytes;
        std::size_t left; // characters the step leaves: the keyword line
    } kCases[] = {
        {kHello + "\r\n" + kHello, "hellohello", 0},
        {"=J=@\n=yend size=2", "\xE0\xD6", 12},
        {"a=y\r\n=yend", "7\x0F", 5},
        {kHello + "\n=ypart", "hello", 6},
    };
    for (const auto& c : kCases) {
        for (const bool vector : {false, true}) {
            for (std::size_t piece = 1; piece <= c.text.size(); ++piece) {
                SCOPED_TRACE(c.text + " in pieces of " + std::to_string(piece) + (vector ? ", vector" : ""));
                std::string text = c.text;
                std::string out(c.text.size() + 64, '\0');
                char* at = out.data();
                yEncstreambuf::Decoding state;
                state.remaining = std::numeric_limits<std::uint64_t>::max();
                std::size_t from = 0;
                while (from < text.size() && !state.ended) {
                    char* cur = text.data() + from;
                    const char* const end = text.data() + std::min(text.size(), from + piece);
                    at = yEncstreambuf::decodeStep(cur, end, at, out.data() + out.size(), state,
                                                   vector ? yencvector::blockDecoder() : nullptr);
                    from = static_cast<std::size_t>(cur - text.data());
                }
                EXPECT_EQ(std::string(out.data(), at), c.bytes);
                // The "=" of the keyword line is taken when a piece ends right after it.
                const std::size_t keyword = text.size() - c.left;
                EXPECT_TRUE(from == keyword || (c.left != 0 && from == keyword + 1 && from % piece == 0)) << from;
            }
        }
    }
}

} // namespace
