// Base64 decoding and encoding streams.
#include "Base64streambuf.h"
#include "TestStreams.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

namespace {

// Short windows exercise the group carried between windows, long ones the four-at-a-time path.
const std::size_t kSteps[] = {7, 97, std::size_t{1} << 24};

// Reads everything the Base64 stream decodes from text, with DribbleBuf handing the text over in
// windows no longer than maxStep.
std::string decode(const std::string& text, std::size_t maxStep)
{
    test::DribbleBuf source(text, maxStep);
    Base64streambuf base64(source);
    return test::readAll(base64);
}

std::string encode(const std::string& bytes)
{
    std::stringbuf sink;
    {
        // The inner scope ends the stream before sink.str() is read. Its destruction writes out
        // the last partial group with padding, as the final "QkM=" in the sync test shows.
        Base64streambuf base64(sink);
        base64.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return sink.str();
}

std::string randomBytes(std::size_t n)
{
    // The fixed seed makes the bytes the same on every run; each byte keeps the low eight bits of
    // one draw.
    std::mt19937 random(12345);
    std::string bytes(n, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that contains from is not found
    // again. For example, " \r\n" contains "\r\n", and without this the loop would replace it
    // forever.
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

TEST(Base64streambuf, DecodesPaddingWhiteSpaceAndLineEnds)
{
    // The table shows the decoder's rules. Padding may be short or absent, and a single character
    // after whole groups gives nothing ("QUJDR" gives ABC). White space and line ends are skipped
    // even inside a group. Decoding goes on after padding, so padded pieces simply join.
    const struct {
        const char* in;
        const char* out;
        const char* why;
    } kCases[] = {
        {"QQ==", "A", "two pads"},
        {"QUI=", "AB", "one pad"},
        {"QUJD", "ABC", "no pad"},
        {"QUI", "AB", "padding left out"},
        {"QUJDR", "ABC", "a lone trailing character"},
        {"QQ=", "A", "one of two pads"},
        {"==", "", "a body of only padding"},
        {"", "", "empty"},
        {"Q\r\nUJ\nD\rRE\r\nVG", "ABCDEF", "CR LF, LF and CR inside groups"},
        {"QUJD \r\n\tREVG  \r\n", "ABCDEF", "spaces and tabs"},
        {"\xD1\xD5\xCA\xC4", "ABC", "high-bit forms"},
        {"QQ==QUJD", "AABC", "padded pieces joined"},
        {"QQ==\r\n==\r\n", "A", "padding after the end"},
    };
    // Every case runs under each window size, so padding, line ends and groups fall on window
    // boundaries in different places.
    for (const std::size_t step : kSteps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            EXPECT_EQ(decode(c.in, step), c.out);
        }
    }
}

TEST(Base64streambuf, SaysWhetherTheInputEndedInsideAGroup)
{
    const struct {
        const char* in;
        bool cut;
        const char* why;
    } kCases[] = {
        {"QUJD\r\nREVG", false, "whole groups, no line end at the end"},
        {"QQ==\r\n", false, "padded"},
        {"QQ=", false, "padding begun"},
        {"", false, "empty"},
        {"QUJDR", true, "one character of a group"},
        {"QUJD\r\nRE", true, "two characters of a group, on the next line"},
        {"QUI", true, "three characters without padding"},
    };
    for (const std::size_t step : kSteps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            test::DribbleBuf source(c.in, step);
            Base64streambuf base64(source);
            test::readAll(base64);
            // endedInGroup is asked only after the stream has been read to its end. Begun padding,
            // as in "QQ=", counts as a finished group, while one to three data characters without
            // padding count as cut.
            EXPECT_EQ(base64.endedInGroup(), c.cut);
        }
    }
}

TEST(Base64streambuf, DecodesLongTextWithTrailingSpacesAcrossBlocks)
{
    const std::string bytes = randomBytes(100000);
    // encode breaks its output into lines with CR LF, so the decoder meets line ends in both
    // texts.
    const std::string text = encode(bytes);
    // A space before each line end shifts every group against the block boundaries.
    const std::string spaced = replaceAll(text, "\r\n", " \r\n");
    for (const std::size_t step : kSteps) {
        SCOPED_TRACE(step);
        EXPECT_EQ(decode(text, step), bytes);
        EXPECT_EQ(decode(spaced, step), bytes);
    }
}

TEST(Base64streambuf, ABadCharacterIsAnErrorAfterTheBytesBeforeIt)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "QUJD\r\n";
    // 5000 whole groups give 15000 bytes. Under every window size all of them must be read before
    // the bad group throws, and none of the bad group's bytes may come out.
    text += "QU*D";
    for (const std::size_t step : kSteps) {
        SCOPED_TRACE(step);
        test::DribbleBuf source(text, step);
        Base64streambuf base64(source);
        std::string read;
        try {
            for (int c = base64.sbumpc(); c != EOF; c = base64.sbumpc())
                read += static_cast<char>(c);
            // Reaching this line means the stream ended without throwing.
            FAIL() << "no error";
        } catch (const Vek::InternalError& e) {
            // Both the key and the source file the error was raised in are checked, not only the
            // exception type.
            EXPECT_EQ(e.key(), "invalidtext2binaryconversionerror");
            EXPECT_EQ(e.file(), "Text2BinaryDecoder.cpp");
        }
        EXPECT_EQ(read.size(), 15000u);
    }
}

TEST(Base64streambuf, EncodesPaddedLinesOf72WithoutAFinalLineEnd)
{
    // Made by Python's base64.b64encode(bytes(range(256))), cut into lines of 72.
    const std::string kAllBytes = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1\r\n"
                                  "Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWpr\r\n"
                                  "bG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch\r\n"
                                  "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX\r\n"
                                  "2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(encode(all), kAllBytes);

    for (const std::size_t n : {0, 1, 2, 53, 54, 55, 384, 385, 12288, 12289, 30000}) {
        SCOPED_TRACE(n);
        const std::string bytes = randomBytes(n);
        const std::string text = encode(bytes);
        // chars is the padded length: four characters for each started group of three bytes. CR LF
        // follows each full line of 72 except the last. So 54 bytes give 72 characters and no line
        // end, and 55 bytes give 76 characters plus one CR LF, 78 in all.
        const std::size_t chars = (n + 2) / 3 * 4;
        EXPECT_EQ(text.size(), chars + (chars ? (chars - 1) / 72 * 2 : 0));
        // Line ends sit at 72, 146, 220 and so on, 74 apart, since each line is 72 characters plus
        // CR LF.
        for (std::size_t pos = 72; pos < text.size(); pos += 74)
            ASSERT_EQ(text.substr(pos, 2), "\r\n");
        EXPECT_EQ(decode(text, 97), bytes);
    }
}

TEST(Base64streambuf, SyncWritesAPaddedGroupThatReadsBack)
{
    std::stringbuf sink;
    {
        Base64streambuf base64(sink);
        base64.sputc('A');
        // Sync pads the single pending byte into a group of its own, "QQ==", and returns 0. "BC"
        // then starts a new group, which is padded when the stream is destroyed.
        EXPECT_EQ(base64.pubsync(), 0);
        base64.sputn("BC", 2);
    }
    EXPECT_EQ(sink.str(), "QQ==QkM=");
    // Decoding the two padded groups back to back gives ABC again.
    EXPECT_EQ(decode(sink.str(), 7), "ABC");
}

TEST(Base64streambuf, AFailedWriteFailsSync)
{
    // A source with no put area refuses every byte.
    test::DribbleBuf readOnly("");
    Base64streambuf base64(readOnly);
    base64.sputn("abc", 3);
    // The refused write below surfaces as -1 from pubsync, the std::streambuf failure value.
    EXPECT_EQ(base64.pubsync(), -1);
}

} // namespace

namespace {

// The step alone, without streams: the text in pieces of every size, as windows cut it, gives
// the bytes of one piece; the group cut by a piece's end waits in the state.
TEST(Base64streambuf, StepCarriesTheGroupAcrossPieces)
{
    const struct {
        std::string text;
        std::string bytes;
        bool inGroup;
    } kCases[] = {
        {"SGVs\r\nbG8g\nd29y bGQ=", "Hello world", false},
        {"QUJD\nREVGR0hJSktMTU5PUFFSU1RVVldYWVo=", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", false},
        {"QUJ", "AB", true},
        {"QQ==", "A", false},
    };
    for (const auto& c : kCases) {
        for (const bool vector : {false, true}) {
            for (std::size_t piece = 1; piece <= c.text.size(); ++piece) {
                SCOPED_TRACE(c.text + " in pieces of " + std::to_string(piece) + (vector ? ", vector" : ""));
                std::string text = c.text;
                // The buffer holds the expected bytes plus room beyond them, kVectorSlack among
                // it. begin + out.size() is passed as the end that decodeStep may write up to.
                std::string out(c.bytes.size() + 3 + text2binary::kVectorSlack + 64, '\0');
                char* const begin = out.data();
                char* at = begin;
                Base64streambuf::Decoding state;
                // Each case runs with the Base64 vector decoder and without one, where vector is
                // null.
                state.vector = vector ? text2binary::vectorDecoder(text2binary::Charset::Base64) : nullptr;
                // Every piece size from one character to the whole text is tried. decodeStep must
                // consume each piece whole, leaving any cut group in state for the next call.
                for (std::size_t from = 0; from < text.size(); from += piece) {
                    char* cur = text.data() + from;
                    const char* const end = text.data() + std::min(text.size(), from + piece);
                    at = Base64streambuf::decodeStep(cur, end, at, begin + out.size(), state);
                    ASSERT_FALSE(state.bad);
                    ASSERT_EQ(cur, end);
                }
                bool inGroup = false;
                // finishGroup writes what the pending group still holds and says whether the text
                // stopped inside a group. "QUJ" is such a text: its three characters give AB and
                // leave inGroup true.
                at = Base64streambuf::finishGroup(at, state, inGroup);
                EXPECT_EQ(std::string(begin, at), c.bytes);
                EXPECT_EQ(inGroup, c.inGroup);
            }
        }
    }
}

} // namespace
