// UU body decoding and encoding streams, and the body-line test.
#include "UUstreambuf.h"
#include "TestStreams.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

namespace {

// Short windows cut every line, long ones hold whole lines for the fast path.
const std::size_t kSteps[] = {7, 97, std::size_t{1} << 24};

// Made by Python's binascii.b2a_uu(bytes(range(45)), backtick=False).
const std::string kLine45 = "M  $\" P0%!@<(\"0H+# T.#Q 1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL";

// These are the bytes 0 to 44, the content that kLine45 encodes as one full line.
std::string range45()
{
    std::string bytes;
    for (int i = 0; i < 45; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

// Reads the whole decoded stream from a source that gives out at most maxStep characters at a
// time.
std::string decode(const std::string& text, std::size_t maxStep)
{
    test::DribbleBuf source(text, maxStep);
    UUstreambuf uu(&source);
    return test::readAll(uu);
}

// The inner scope closes the encoder before sink.str() is taken. So a short last line, like the
// one for "AB" below, is part of what is compared.
std::string encode(const std::string& bytes)
{
    std::stringbuf sink;
    {
        UUstreambuf uu(&sink);
        uu.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return sink.str();
}

// The bytes read before the error, and the error's key ("" when there was none).
std::pair<std::string, std::string> decodeUntilError(const std::string& text, std::size_t maxStep)
{
    // Byte by byte reading keeps every byte delivered before the throw, so the test can check that
    // the lines before a cut still come out.
    test::DribbleBuf source(text, maxStep);
    UUstreambuf uu(&source);
    std::string read;
    try {
        for (int c = uu.sbumpc(); c != EOF; c = uu.sbumpc())
            read += static_cast<char>(c);
    } catch (const UUError& e) {
        // A UUError must also name the source file that raised it. An InternalError is only asked
        // for its key.
        EXPECT_EQ(e.file(), "UUstreambuf.cpp");
        return {read, e.key()};
    } catch (const Vek::InternalError& e) {
        return {read, e.key()};
    }
    // An empty key means the input ended without an error.
    return {read, ""};
}

TEST(UUstreambuf, DecodesLinesOfEveryShape)
{
    const struct {
        std::string in;
        std::string out;
        const char* why;
    } kCases[] = {
        {kLine45 + "\r\n`\r\n", range45(), "a full line"},
        {"#8V%T\r\n`\r\n", "cat", "3 bytes"},
        {"!00  \r\n`\r\n", "A", "1 byte, two padding bytes dropped"},
        {"\"04( \n \n", "AB", "2 bytes, LF line ends, space ends the data"},
        {"a00  \n`\n", "A", "lower-case a is a length of 1"},
        {"#8V%TX\r\n`\r\n", "cat", "a checksum character beyond the groups is ignored"},
        {"\r\n\r\n#8V%T\r\n", "cat", "blank lines, and no end line"},
        // Trailing spaces stripped by a list server are zero bits, as Python's binascii reads them.
        {"!00\r\n`\r\n", "A", "the padding of the last group stripped"},
        {"M\r\n`\r\n", std::string(45, '\0'), "a line of zero bytes stripped to its length character"},
        {"$04(````\n$04(\n\nend\n", std::string("AB\0\0AB\0\0", 8),
         "zero bytes at a line's end; the length-0 line stripped"},
        {"#8V%T\r\nend\r\n#8V%T\r\n", "cat", "an end line ends the data"},
        {"`\r\n#8V%T\r\n", "", "a length-0 line ends the data at once"},
        {"", "", "empty"},
    };
    // Every case is run at each window size. The short ones cut lines, and the largest holds the
    // whole input at once.
    for (const std::size_t step : kSteps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            EXPECT_EQ(decode(c.in, step), c.out);
        }
    }
}

TEST(UUstreambuf, ASegmentOfAMailEndsAtAnEmptyLine)
{
    const std::string data = "#8V%T\r\n#8V%T\r\n";
    for (const std::size_t step : kSteps) {
        SCOPED_TRACE(step);
        // The three endings use CR LF, LF and lone CR line ends. In each of them two line ends in
        // a row must end the segment.
        for (const char* after : {"\r\n\r\nFrom: someone\r\n", "\n\n-- \nsignature\n", "\r\rGMT\r"}) {
            test::DribbleBuf below(data + after, step);
            UUstreambuf uu(&below);
            // The option must be set before reading; without it, empty lines are skipped like any
            // others (see whole below).
            uu.stopAtEmptyLine();
            EXPECT_EQ(test::readAll(uu), "catcat");
        }
        // Empty lines before the data are skipped; without the option, those between lines too.
        test::DribbleBuf leading("\n\n" + data + data, step);
        UUstreambuf segment(&leading);
        segment.stopAtEmptyLine();
        EXPECT_EQ(test::readAll(segment), "catcatcatcat");
        test::DribbleBuf joined(data + "\n\n" + data, step);
        UUstreambuf whole(&joined);
        EXPECT_EQ(test::readAll(whole), "catcatcatcat");
        // A junk line inside a segment is skipped as in a whole file, not taken for an empty one.
        test::DribbleBuf spoiled(data + "-- Posted through the gateway --\r\n" + data + "\r\n\r\nsignature\r\n", step);
        UUstreambuf part(&spoiled);
        part.stopAtEmptyLine();
        EXPECT_EQ(test::readAll(part), "catcatcatcat");
        // The junk line is counted as skipped, and the segment goes on past it to the second data
        // block.
        EXPECT_EQ(part.skippedLines(), 1u);
    }
}

TEST(UUstreambuf, StopsRightAfterTheEndLineLengthCharacter)
{
    // 500 full lines make 22500 bytes. That is enough to cross many windows, and it makes the
    // full-line path carry most of the work.
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += kLine45 + "\r\n";
    text += "`\r\nend\r\n";
    std::string expected;
    for (int i = 0; i < 500; ++i)
        expected += range45();
    for (const std::size_t step : kSteps) {
        SCOPED_TRACE(step);
        test::DribbleBuf source(text, step);
        {
            // The decoder is destroyed before the source is read. The length-0 line's '`' must be
            // gone from the source and its line end still there.
            UUstreambuf uu(&source);
            EXPECT_EQ(test::readAll(uu), expected);
        }
        EXPECT_EQ(test::readAll(source), "\r\nend\r\n");
    }
}

TEST(UUstreambuf, AnInputCutInsideALineRaisesItsErrorAfterTheLinesBeforeIt)
{
    // A short line with a line end was stripped; one that the input ends in was cut.
    for (const std::size_t step : kSteps) {
        // One is a full-length line with only 30 of its 60 characters, and one is a 3-byte line
        // missing its fourth character. Neither has a line end, so each counts as cut, not as
        // stripped.
        for (const std::string& bad : {"M" + kLine45.substr(1, 30), std::string("#8V%")}) {
            SCOPED_TRACE(bad + ", step " + std::to_string(step));
            // The two good lines must come out before the cut is reported as prematureeoferror.
            const auto [read, key] = decodeUntilError("#8V%T\r\n#8V%T\r\n" + bad, step);
            EXPECT_EQ(read, "catcat");
            EXPECT_EQ(key, "prematureeoferror");
        }
    }
}

TEST(UUstreambuf, JunkLinesAreSkippedAndCountedWhenDataFollows)
{
    const std::string cat = "#8V%T\r\n";
    std::string run;
    // kJunkRun + 1 junk lines, one more than a run that can still be skipped.
    for (int i = 0; i <= UUstreambuf::kJunkRun; ++i)
        run += "(junk)\r\n";
    const struct {
        std::string in;
        std::string out;
        std::uint64_t skipped;
        bool terminated;
        const char* why;
    } kCases[] = {
        {"(the attachment follows)\r\n\r\n" + cat + "`\r\nend\r\n", "cat", 1, true, "text before the data"},
        {cat + "-- Posted through the gateway --\r\n" + cat + "`\r\n", "catcat", 1, true, "text inside the data"},
        {cat + "N" + kLine45.substr(1) + "\r\n" + cat + "`\r\n", "catcat", 1, true, "a length above 45"},
        {cat + "\tAAAA\r\n#8V\x01T\r\n" + cat + "`\r\n", "catcat", 2, true, "characters without a UU value"},
        {cat + "#8V%T#8V%T\r\n" + cat + "`\r\n", "catcat", 1, true, "far more characters than the length needs"},
        {cat + "#8ab\r\n" + cat + "`\r\n", "catcat", 1, true, "a short line of text is not a stripped one"},
        {cat + "-- \r\n" + cat + "`\r\n", "catcat", 1, true, "nor is a short one that ends in a space"},
        {cat + "  indented text\r\n" + cat + "`\r\n", "catcat", 1, true, "a blank first character with text after it"},
        {cat + std::string(200, 'M') + "\r\n" + cat + "`\r\n", "catcat", 1, true, "a line too long for UU"},
        {cat + "(junk)\r\n`\r\n", "cat", 1, true, "junk before the length-0 line"},
        {cat + "-- \r\nsignature\r\n", "cat", 0, false, "text after data that never ends: not counted"},
        {cat + run + cat + "`\r\n", "cat", 0, false, "a long run of junk ends the data"},
        {cat + "begin 644 next.bin\r\n" + cat + "`\r\n", "cat", 0, false, "a begin line ends the data"},
    };
    for (const std::size_t step : kSteps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            test::DribbleBuf source(c.in, step);
            UUstreambuf uu(&source);
            EXPECT_EQ(test::readAll(uu), c.out);
            EXPECT_EQ(uu.skippedLines(), c.skipped);
            // terminated is true only in the cases where a length-0 line was reached. Skipped
            // lines are counted only then too: in the last three cases the junk is not counted.
            EXPECT_EQ(uu.terminated(), c.terminated);
            // Reading on after the end gives nothing more.
            EXPECT_EQ(uu.sgetc(), EOF);
        }
    }
}

TEST(UUstreambuf, WhatFollowsTheDataGoesBackWhereverTheWindowsCutIt)
{
    const std::string cat = "#8V%T\r\n";
    const std::string next = "begin 644 next.bin\r\n" + cat + "`\r\nend\r\n";
    std::string run;
    for (int i = 0; i <= UUstreambuf::kJunkRun; ++i)
        run += "(junk)\r\n";
    // 70000 characters with no line end for that long: the decoder cannot hold the line, and must
    // stop before it and hand it back.
    const std::string longLine = std::string(70000, 'x') + "\r\n";
    const struct {
        std::string in;
        std::string out;
        std::string rest;
        bool terminated;
        const char* why;
    } kCases[] = {
        {cat + next, "cat", next, false, "a begin line right after the data"},
        {cat + "-- \r\n\r\nsig\r\n" + next, "cat", "-- \r\n\r\nsig\r\n" + next, false, "text, then a begin line"},
        {cat + "begin-base64 644 b\r\nQUJD\r\n====\r\n", "cat", "begin-base64 644 b\r\nQUJD\r\n====\r\n", false,
         "a begin-base64 line"},
        {"The attachment was removed.\r\nSorry.\r\n" + next, "", "The attachment was removed.\r\nSorry.\r\n" + next,
         false, "no data at all before the next file"},
        {cat + run + cat, "cat", run + cat, false, "a long run of junk"},
        {cat + "-- \r\nsignature\r\n", "cat", "-- \r\nsignature\r\n", false, "text up to the end of the input"},
        {cat + longLine + cat, "cat", longLine + cat, false, "a line too long to hold ends the data where it stands"},
        {cat + "(junk)\r\n`\r\nend\r\n", "cat", "\r\nend\r\n", true, "junk inside the data stays read"},
    };
    // Windows of 1 to 3 characters cut the text right after the data at every position, and the
    // largest holds it all.
    const std::size_t steps[] = {1, 2, 3, 7, std::size_t{1} << 24};
    for (const std::size_t step : steps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            test::DribbleBuf source(c.in, step);
            std::string readPast;
            {
                UUstreambuf uu(&source);
                EXPECT_EQ(test::readAll(uu), c.out);
                EXPECT_EQ(uu.terminated(), c.terminated);
                // takeReadPast must be called while the decoder still exists. It returns what the
                // decoder had already taken from the source and then found not to be data.
                readPast = uu.takeReadPast();
            }
            // What lay before the window below is the owner's to put back, in front of the rest.
            EXPECT_EQ(readPast + test::readAll(source), c.rest);
        }
    }
}

// The length character gives a byte count n, and the line must hold exactly 4 × ceil(n / 3)
// characters after it. For example, '#' is 3, so one group: "#8V%T" is 5 characters. A control
// character such as \x01 is no length at all.
TEST(UUstreambuf, RecognisesBodyLinesByExactLength)
{
    const struct {
        std::string line;
        bool body;
    } kCases[] = {
        {kLine45, true},
        {kLine45 + "A", false},
        {kLine45.substr(0, 60), false},
        {"#8V%T", true},
        {"!00  ", true},
        {"!00", false},
        {"`", true},
        {"", false},
        {std::string("\x01") + "abc", false},
        // Beyond 45 the length still counts: 0xFF reads as 31, which takes 44 characters.
        {"\xFF" + std::string(44, 'A'), true},
        {"N" + std::string(64, 'A'), true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        // The full line without its last character fails, so the exact length is checked even
        // where the decoder below accepts a stripped line.
        EXPECT_EQ(UUstreambuf::isBodyLine(c.line), c.body);
    }
}

TEST(UUstreambuf, EncodesLinesAsUuencodeDoes)
{
    // Made by Python's binascii.b2a_uu(..., backtick=False), with CR LF line ends.
    EXPECT_EQ(encode(range45() + "A"), kLine45 + "\r\n!00  \r\n");
    // 46 bytes make one full line and then a 1-byte line "!00  ". Two bytes give one group with
    // its space padding, each line ended by CR LF.
    EXPECT_EQ(encode("AB"), "\"04( \r\n");
    // An empty input writes nothing at all, not even a length-0 line.
    EXPECT_EQ(encode(""), "");
}

TEST(UUstreambuf, EncodedLinesReadBack)
{
    // The fixed seed makes the bytes the same on every run, so a failure can be repeated.
    std::mt19937 random(99);
    // The sizes lie on each side of 45, the length of one full line, and of 11520, which is 256 ×
    // 45.
    for (const std::size_t n : {1, 44, 45, 46, 11520, 11521, 40000}) {
        SCOPED_TRACE(n);
        std::string bytes(n, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        // The encoder writes no length-0 line, so one is added here to end the data for the
        // decoder.
        const std::string text = encode(bytes) + "`\r\n";
        EXPECT_EQ(decode(text, 97), bytes);
    }
}

} // namespace
