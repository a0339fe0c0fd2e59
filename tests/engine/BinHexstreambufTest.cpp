// BinHex hex and run-length streams, both directions, and the BinHex line tests.
#include "BinHexstreambuf.h"
#include "TestStreams.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

namespace {

// Short windows cut groups and markers, long ones give the fast paths whole lines.
const std::size_t kSteps[] = {7, 97, std::size_t{1} << 24};

// An encoder of the 6-bit layer written from the alphabet alone, to make input for the
// run-length tests and to read what the writers produce.
std::string toHex(const std::string& bytes)
{
    // The 64 characters, in order, stand for the values 0 to 63.
    static const char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string text;
    // bits gathers input bytes, and n counts the bits not yet written. n stays below 6 after each
    // byte, so only the low bits of bits matter and older ones may shift out.
    std::uint32_t bits = 0;
    int n = 0;
    for (const unsigned char b : bytes) {
        bits = bits << 8 | b;
        for (n += 8; n >= 6; n -= 6)
            text += kAlphabet[bits >> (n - 6) & 63];
    }
    // Leftover bits are padded with zeros on the right into one last character. Take the byte
    // 0x5A: its first six bits give value 22, '@'. Its last two bits, 10, shifted left four give
    // 32, 'J'. That is the "@J" that decodes to Z below.
    if (n > 0)
        text += kAlphabet[bits << (6 - n) & 63];
    return text;
}

std::string bytesOf(std::initializer_list<int> values)
{
    std::string bytes;
    for (const int v : values)
        bytes += static_cast<char>(v);
    return bytes;
}

std::string stripLineEnds(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c != '\r' && c != '\n')
            out += c;
    }
    return out;
}

// What a stream of type Stream reads from text, the key of the error that stopped it ("" for
// none), and what is left in the source afterwards.
struct Read {
    std::string bytes;
    std::string key;
    std::string rest;
};

template <class Stream> Read read(const std::string& text, std::size_t maxStep)
{
    test::DribbleBuf source(text, maxStep);
    Read result;
    {
        Stream stream(&source);
        try {
            for (int c = stream.sbumpc(); c != EOF; c = stream.sbumpc())
                result.bytes += static_cast<char>(c);
        } catch (const Vek::InternalError& e) {
            result.key = e.key();
            // A premature end must be raised in BinHexstreambuf.cpp, whichever of the two stream
            // types is being read.
            if (e.key() == "prematureeoferror") {
                EXPECT_EQ(e.file(), "BinHexstreambuf.cpp");
            }
        }
    }
    // rest is read after the stream's scope has closed, so it shows what the stream left in the
    // source.
    result.rest = test::readAll(source);
    return result;
}

template <class Stream> std::string write(const std::string& bytes)
{
    std::stringbuf sink;
    {
        // The stream is destroyed at the closing brace, before sink.str(), so its pending bytes
        // reach the sink.
        Stream stream(&sink);
        stream.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return sink.str();
}

// The run-length bytes that BinHexstreambuf writes for bytes.
std::string runsOf(const std::string& bytes)
{
    // Writing goes through both layers, and reading back with Hexstreambuf alone undoes only the
    // 6-bit layer, leaving the run-length bytes. The appended colon ends the hex text; without it
    // Hexstreambuf stops with a premature-end error.
    return read<Hexstreambuf>(write<BinHexstreambuf>(bytes) + ":", 97).bytes;
}

std::string randomWithRuns(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes;
    while (bytes.size() < n) {
        // Markers and 0xFF often, so that escapes and counts meet every boundary.
        const unsigned pick = random() % 8;
        const char b = static_cast<char>(pick == 0 ? 0x90 : pick == 1 ? 0xFF : random());
        // One run in sixteen is 1 to 700 bytes long, the rest 1 to 3; resize cuts the last run to
        // n.
        const std::size_t length = random() % 16 == 0 ? random() % 700 + 1 : random() % 3 + 1;
        bytes.append(length, b);
    }
    bytes.resize(n);
    return bytes;
}

std::uint16_t crc16(const std::string& bytes)
{
    // A bit-at-a-time CRC with polynomial 0x1021 and start value 0, each byte XORed into the high
    // byte. It is used to check the header and data checksums stored in the real file below.
    std::uint16_t crc = 0;
    for (const unsigned char b : bytes) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::uint32_t bigEndian(const std::string& bytes, std::size_t pos, std::size_t n)
{
    // Reads n bytes at pos as an unsigned big-endian number; n is at most 4 here, so the value
    // fits.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[pos + i]);
    return value;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file fails the test through EXPECT and still returns, with an empty string.
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Hexstreambuf, DecodesUpToTheClosingColonAndLeavesIt)
{
    // '!', '"', '#' and '$' are the values 0 to 3. Their 24 bits, 000000 000001 000010 000011,
    // regroup as 0x00, 0x10, 0x83. Two characters give one byte and three give two, with the
    // leftover bits dropped.
    const struct {
        std::string in;
        std::string out;
        const char* why;
    } kCases[] = {
        {":", "", "the closing colon at once"},
        {"::", "", "a second colon stays too"},
        {"!\"#$:", bytesOf({0x00, 0x10, 0x83}), "values 0 to 3"},
        {"pqr!:", bytesOf({0xF7, 0xEF, 0xC0}), "the last values"},
        {"@J:", "Z", "2 characters give 1 byte"},
        {"B@):", "ab", "3 characters give 2 bytes"},
        {"J!\r\n!\n!\r!:", bytesOf({0x80, 0, 0}), "CR LF, LF and CR inside a group"},
        {"!!\t!! !!!!:", std::string(6, '\0'), "white space takes no place"},
        {std::string(4000, '!') + ":", std::string(3000, '\0'), "many blocks"},
        // Blocks are 512 characters: the space leaves 511 values in the first one, whose
        // last 3 values give 2 bytes, and the lone value of the second gives none.
        {" " + std::string(512, '!') + ":", std::string(383, '\0'), "a group cut by a block's end"},
    };
    for (const std::size_t step : kSteps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            // Every case is followed by CR LF and more text, and rest must start at the first
            // colon: the stream stops before the colon and leaves it and everything after.
            const Read r = read<Hexstreambuf>(c.in + "\r\nafter", step);
            EXPECT_EQ(r.key, "");
            EXPECT_EQ(r.bytes, c.out);
            EXPECT_EQ(r.rest, c.in.substr(c.in.find(':')) + "\r\nafter");
        }
    }
}

TEST(Hexstreambuf, ErrorsComeAfterTheBlocksBeforeThem)
{
    const std::string block(512, '!');
    // Each block of 512 characters gives 384 bytes. Bytes come out block by block, so a fault
    // costs only its own block: two blocks and then the end give 768, and a bad character in the
    // second block leaves the first block's 384.
    const struct {
        std::string in;
        std::size_t before;
        const char* key;
        const char* why;
    } kCases[] = {
        {"", 0, "prematureeoferror", "empty"},
        {"!!!!\r\n", 0, "prematureeoferror", "no closing colon"},
        {block + "\r\n" + block, 768, "prematureeoferror", "whole blocks, then the end"},
        {block + "!!!!", 384, "prematureeoferror", "a block, then the end"},
        {std::string(40 * 512, '!') + "!!", 40 * 384, "prematureeoferror", "many blocks, then the end"},
        {"!!~!:", 0, "invalidtext2binaryconversionerror", "a tilde"},
        {"!!\xA1!:", 0, "invalidtext2binaryconversionerror", "a high-bit byte"},
        {block + "!~!!:", 384, "invalidtext2binaryconversionerror", "a bad character in the second block"},
        {"!~!!", 0, "prematureeoferror", "the end counts before a bad character of its block"},
    };
    for (const std::size_t step : kSteps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            const Read r = read<Hexstreambuf>(c.in, step);
            EXPECT_EQ(r.key, c.key);
            EXPECT_EQ(r.bytes.size(), c.before);
            // All delivered bytes come from '!', value 0, so any non-zero byte would be wrong.
            EXPECT_EQ(r.bytes.find_first_not_of('\0'), std::string::npos);
        }
    }
}

TEST(Hexstreambuf, WritesLinesOf64WithoutColonsOrAFinalLineEnd)
{
    // 48 bytes make exactly 64 characters, one full line, so 47, 48 and 49 bytes test the edge of
    // a line.
    for (const std::size_t n : {0, 1, 2, 47, 48, 49, 144, 12288, 12289, 40000}) {
        SCOPED_TRACE(n);
        const std::string bytes = randomWithRuns(n, static_cast<unsigned>(n));
        const std::string text = write<Hexstreambuf>(bytes);
        const std::string chars = toHex(bytes);
        EXPECT_EQ(stripLineEnds(text), chars);
        // Line ends come only between lines. 48 bytes give 64 characters and no CR LF, while 49
        // bytes give 66 characters and one CR LF, 68 in all.
        EXPECT_EQ(text.size(), chars.size() + (chars.empty() ? 0 : (chars.size() - 1) / 64 * 2));
        // Line ends sit at 64, 130, 196 and so on, 66 apart.
        for (std::size_t pos = 64; pos < text.size(); pos += 66)
            ASSERT_EQ(text.substr(pos, 2), "\r\n");
    }
}

TEST(BinHexstreambuf, UndoesRunLengthEncoding)
{
    // literal holds every byte value once, with the marker replaced by 0, so it has no marker and
    // ends with 0xFF.
    std::string literal;
    for (int i = 0; i < 256; ++i)
        literal += static_cast<char>(i == 0x90 ? 0 : i);
    // A count is the run's total length, including the byte already written, so 0x41 0x90 0x05
    // gives five A. 0x90 0x00 stands for the marker itself. Counts 1 and 2 both give one repeat.
    // Two counts of 0xFF give 255 + 254 = 509 bytes. With no byte before it, a count repeats 0xFF.
    // A marker cut off at the end is dropped.
    const struct {
        std::string runs;
        std::string out;
        const char* why;
    } kCases[] = {
        {bytesOf({0x41, 0x90, 0x05}), std::string(5, 'A'), "a count"},
        {bytesOf({0x90, 0x00}), bytesOf({0x90}), "an escaped marker"},
        {bytesOf({0x41, 0x90, 0x00, 0x90, 0x03}), bytesOf({0x41, 0x90, 0x90, 0x90}), "a run of the marker"},
        {bytesOf({0x90, 0x03}), bytesOf({0xFF, 0xFF}), "a count first repeats 0xFF"},
        {bytesOf({0x41, 0x90, 0x01}), "AA", "a count of 1 adds one"},
        {bytesOf({0x41, 0x90, 0x02}), "AA", "a count of 2"},
        {bytesOf({0x41, 0x90, 0xFF, 0x90, 0xFF}), std::string(509, 'A'), "two counts"},
        {bytesOf({0x41, 0x90}), "A", "a marker without its count at the end"},
        {literal + bytesOf({0x90, 0x04}), literal + "\xFF\xFF\xFF", "a count right after 256 bytes"},
        {"", "", "empty"},
    };
    for (const std::size_t step : kSteps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            // The run-length bytes are turned into hex text with toHex and closed by a colon, so
            // only the run-length layer of BinHexstreambuf is under test. The colon and what
            // follows it must stay in the source.
            const Read r = read<BinHexstreambuf>(toHex(c.runs) + ":\r\n", step);
            EXPECT_EQ(r.key, "");
            EXPECT_EQ(r.bytes, c.out);
            EXPECT_EQ(r.rest, ":\r\n");
        }
    }
}

TEST(BinHexstreambuf, TruncatedTextFailsAfterTheChunksBeforeIt)
{
    // 1600 characters: the hex layer delivers three blocks, 1152 bytes, and the reader the
    // four chunks of 256 finished before it runs into the end.
    const std::string bytes(1200, 'x');
    for (const std::size_t step : kSteps) {
        SCOPED_TRACE(step);
        const Read r = read<BinHexstreambuf>(toHex(bytes), step);
        EXPECT_EQ(r.key, "prematureeoferror");
        // Exactly the four full chunks of 256 come out; the remaining 128 of the 1152 bytes are
        // lost with the error.
        EXPECT_EQ(r.bytes, std::string(1024, 'x'));
    }
    // A character outside the table after valid text gives the conversion error instead.
    EXPECT_EQ(read<BinHexstreambuf>(toHex("xx") + "~!:", 7).key, "invalidtext2binaryconversionerror");
}

TEST(BinHexstreambuf, AppliesRunLengthEncoding)
{
    // Runs of three or more become byte, marker and count, while a run of two stays literal. A
    // count holds at most 255, so 256 A take a second literal A, and 300 bytes of 0xFF split as
    // 255 + 45 (0x2D). Each marker byte is escaped as 0x90 0x00, and three markers become one
    // escaped marker with a count of 3.
    const struct {
        std::string in;
        std::string runs;
        const char* why;
    } kCases[] = {
        {"AAAB", bytesOf({0x41, 0x90, 0x03, 0x42}), "a run of 3"},
        {bytesOf({0x90, 0x90}), bytesOf({0x90, 0x00, 0x90, 0x00}), "two markers"},
        {bytesOf({0x90, 0x90, 0x90}), bytesOf({0x90, 0x00, 0x90, 0x03}), "three markers"},
        {"AAB", "AAB", "a run of 2 is written twice"},
        {std::string(255, 'A'), bytesOf({0x41, 0x90, 0xFF}), "the longest run"},
        {std::string(256, 'A'), bytesOf({0x41, 0x90, 0xFF, 0x41}), "one beyond it"},
        {std::string(300, '\xFF'), bytesOf({0xFF, 0x90, 0xFF, 0xFF, 0x90, 0x2D}), "a long run"},
        {"A", "A", "one byte"},
        {"", "", "nothing"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(runsOf(c.in), c.runs);
    }
}

TEST(BinHexstreambuf, SyncEndsTheRunAndPassesItDown)
{
    std::stringbuf sink;
    {
        BinHexstreambuf binhex(&sink);
        binhex.sputn("AAA", 3);
        // Sync writes the pending run out as 0x41 0x90 0x03 through the hex layer, with no colon
        // or line end added.
        EXPECT_EQ(binhex.pubsync(), 0);
        EXPECT_EQ(sink.str(), toHex(bytesOf({0x41, 0x90, 0x03})));
        binhex.sputc('A');
    }
    // The A written after sync starts afresh rather than extending the run to four.
    EXPECT_EQ(read<Hexstreambuf>(sink.str() + ":", 7).bytes, bytesOf({0x41, 0x90, 0x03, 0x41}));

    // A source with no put area refuses every byte.
    test::DribbleBuf readOnly("");
    BinHexstreambuf binhex(&readOnly);
    binhex.sputn("abc", 3);
    // The refused write surfaces as -1 from pubsync.
    EXPECT_EQ(binhex.pubsync(), -1);
}

TEST(BinHexstreambuf, RoundTripsRandomBytesWithLongRuns)
{
    const std::string bytes = randomWithRuns(600000, 7);
    const std::string text = write<BinHexstreambuf>(bytes);
    // The long runs make the text shorter than the bytes, despite the 6-bit layer adding a third.
    EXPECT_LT(text.size(), bytes.size());
    std::size_t lines = 0;
    // Walks the text line by line; every line but the last must hold exactly 64 characters.
    for (std::size_t pos = 0, end; pos < text.size(); pos = end + 2, ++lines) {
        end = std::min(text.find("\r\n", pos), text.size());
        ASSERT_TRUE(end - pos == 64 || end == text.size()) << "line " << lines;
    }
    // More than 1000 lines means the line check above ran over many full lines.
    EXPECT_GT(lines, 1000u) << lines;
    for (const std::size_t step : kSteps) {
        SCOPED_TRACE(step);
        const Read r = read<BinHexstreambuf>(text + ":\r\n", step);
        EXPECT_EQ(r.key, "");
        EXPECT_TRUE(r.bytes == bytes) << "differs";
        EXPECT_EQ(r.rest, ":\r\n");
    }
}

TEST(BinHexstreambuf, ReadsTextFromMacutilsBinhex)
{
    const std::string folder = std::string(VELBRIN_FIXTURES) + "/binhex/";
    const std::string original = readFile(folder + "original.bin");
    const std::string text = readFile(folder + "original.hqx");
    // Reading starts right after the first colon, the one opening the BinHex text. The lines from
    // that colon on, split at LF, must each pass isBinHexLine.
    const std::size_t colon = text.find(':');
    ASSERT_NE(colon, std::string::npos);

    std::istringstream lines(text.substr(colon));
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(BinHexstreambuf::isBinHexLine(line)) << line;

    for (const std::size_t step : kSteps) {
        SCOPED_TRACE(step);
        const Read r = read<BinHexstreambuf>(text.substr(colon + 1), step);
        ASSERT_EQ(r.key, "");
        // This file ends with the closing colon and a lone LF, and both stay in the source.
        EXPECT_EQ(r.rest, ":\n");
        const std::string& s = r.bytes;
        // Name length, name, version, type, creator, flags, two fork lengths, header CRC.
        const std::size_t n = static_cast<unsigned char>(s.at(0));
        // header counts 20 bytes besides the name, 32 for the 12-character "original.bin". After
        // it come the header checksum, the data fork and its checksum, then the empty resource
        // fork's checksum. Type and creator start at 2 + n, after the length byte, the name and
        // one more byte.
        const std::size_t header = 1 + n + 1 + 4 + 4 + 2 + 4 + 4;
        ASSERT_EQ(s.size(), header + 2 + original.size() + 2 + 2);
        EXPECT_EQ(s.substr(1, n), "original.bin");
        EXPECT_EQ(s.substr(2 + n, 8), "TEXTMACA");
        EXPECT_EQ(bigEndian(s, header - 8, 4), original.size());
        // The resource fork is empty, so its length is 0, and its checksum, that of no bytes at
        // all, is 0 too.
        EXPECT_EQ(bigEndian(s, header - 4, 4), 0u);
        EXPECT_EQ(bigEndian(s, header, 2), crc16(s.substr(0, header)));
        EXPECT_TRUE(s.substr(header + 2, original.size()) == original) << "data fork differs";
        EXPECT_EQ(bigEndian(s, header + 2 + original.size(), 2), crc16(original));
        EXPECT_EQ(bigEndian(s, s.size() - 2, 2), 0u);
    }
}

TEST(BinHexstreambuf, RecognisesTheBannerAndBinHexLines)
{
    const std::string banner = "(This file must be converted with BinHex 4.0)";
    // BinHex 4.0 and macutils' binhex word the end of the banner differently.
    for (const std::string& own : {banner, banner + " ", std::string("(This file must be converted; you knew that already.)")})
        EXPECT_TRUE(BinHexstreambuf::isBanner(own)) << own;
    // The banner is refused without its opening parenthesis, when cut short or in lower case, and
    // an empty line is refused too.
    const std::string kOthers[] = {
        banner.substr(1),
        "(This file must be",
        "(this file must be converted with binhex 4.0)",
        "",
    };
    for (const std::string& other : kOthers) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(BinHexstreambuf::isBanner(other));
    }

    const std::string hex63(63, 'A');
    // A line passes when it is 64 table characters, or when it holds a colon anywhere; 63 table
    // characters without a colon fail. Any character outside the table fails it too: 'g', '7', a
    // blank or a high-bit byte. So does a trailing CR, which has to be stripped before the check.
    const struct {
        std::string line;
        bool binhex;
        const char* why;
    } kCases[] = {
        {hex63 + "r", true, "64 characters"},
        {":" + hex63, true, "a first line"},
        {hex63, false, "63 characters without a colon"},
        {"!!!:", true, "a short last line"},
        {":!!!:", true, "a short only line"},
        {":", true, "a lone colon"},
        {"::", true, "two colons"},
        {hex63.substr(0, 30) + ":" + hex63.substr(0, 33), true, "a colon inside counts as valid"},
        {"", false, "empty"},
        {hex63 + "g", false, "g is not in the table"},
        {hex63 + "7", false, "nor is 7"},
        {hex63 + " ", false, "nor white space"},
        {hex63 + "\xA1", false, "nor a high-bit byte"},
        {"!!!:\r", false, "a CR left behind"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(BinHexstreambuf::isBinHexLine(c.line), c.binhex);
    }
}

} // namespace
