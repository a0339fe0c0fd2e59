// Copying streams, reading lines and binary fields.
#include "TestStreams.h"
#include "Vekbstreambuf.h"
#include "VekStreams.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(VekGetline, LineEndsAndLimits)
{
    // Each case holds input, line limit, expected lines and reason; a limit of 0 leaves these
    // lines uncut, 1200 x with limit 999 gives 999 and then the 201 left, and "yyyyy\nz" with
    // limit 5 fills the first line exactly, so its LF goes with it instead of making an empty
    // line.
    const struct {
        std::string input;
        std::size_t limit;
        std::vector<std::string> lines;
        const char* why;
    } kCases[] = {
        {"A\r\r\nB", 0, {"A", "", "B"}, "CR, then CR LF"},
        {"a\nb\r\nc\rd", 0, {"a", "b", "c", "d"}, "LF, CR LF and CR each end a line"},
        {std::string(1200, 'x'), 999, {std::string(999, 'x'), std::string(201, 'x')}, "cut at the limit"},
        {std::string(5, 'y') + "\nz", 5, {"yyyyy", "z"}, "a line cut at the limit swallows its LF"},
        {"", 0, {}, "empty input"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        test::DribbleBuf in(c.input);
        std::vector<std::string> lines;
        std::string line;
        // atEnd is checked before each read, so empty input gives no lines at all.
        while (!Vek::atEnd(in)) {
            Vek::getline(in, line, c.limit);
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(VekCopy, MovesEveryByte)
{
    std::string data(300000, 'q');
    // One different byte in the middle shows any block lost, doubled or moved.
    data[123456] = 'Z';
    test::DribbleBuf in(data, 5000);
    std::stringstream out;
    EXPECT_TRUE(Vek::copy(in, *out.rdbuf()));
    EXPECT_EQ(out.str(), data);
    test::DribbleBuf empty("");
    // copy reports false when there was nothing to move.
    EXPECT_FALSE(Vek::copy(empty, *out.rdbuf()));
}

TEST(VekCopy, StopsWhereTheTargetRefuses)
{
    std::istringstream in("abcdef");
    char space[4];
    // A put area of four bytes with an overflow that refuses: copy stops after "abcd", still
    // returns true, and leaves 'e' as the next input byte, so no refused byte is consumed.
    struct Small : std::streambuf {
        explicit Small(char* p) { setp(p, p + 4); }
        int overflow(int) override { return EOF; }
    } small(space);
    EXPECT_TRUE(Vek::copy(*in.rdbuf(), small));
    EXPECT_EQ(std::string(space, 4), "abcd");
    EXPECT_EQ(in.rdbuf()->sgetc(), 'e');
}

TEST(Vekbstreambuf, ReadsInBothByteOrders)
{
    std::istringstream big(std::string("\x01\x02\x03\x04\x05\x06\x07", 7));
    Vek::bstreambuf reader(big.rdbuf());
    // Big-endian by default: 01 02 gives 0x0102, 03 04 05 06 give 0x03040506, and count() is the 6
    // bytes read with the seventh still unread.
    EXPECT_EQ(reader.read16(), 0x0102);
    EXPECT_EQ(reader.read32(), 0x03040506u);
    EXPECT_EQ(reader.count(), 6u);

    std::istringstream little(std::string("\x01\x02\x03\x04", 4));
    Vek::bstreambuf littleReader(little.rdbuf(), Vek::bstreambuf::ByteOrder::LittleEndian);
    EXPECT_EQ(littleReader.read32(), 0x04030201u);
}

TEST(Vekbstreambuf, ShortReadsAndWritesThrow)
{
    std::istringstream three("abc");
    Vek::bstreambuf reader(three.rdbuf());
    try {
        reader.read32();
        FAIL() << "no error";
    } catch (const Vek::InternalError& error) {
        // Three bytes for a 32-bit read: the error carries its key and the header's file name.
        EXPECT_EQ(error.key(), "prematureeoferror");
        EXPECT_EQ(error.file(), "Vekbstreambuf.h");
    }
    struct Full : std::streambuf {
        int overflow(int) override { return EOF; }
    } full;
    Vek::bstreambuf writer(&full);
    EXPECT_THROW(writer.write16(1), Vek::InternalError);
}

TEST(Vekbstreambuf, WritesFieldsAndPendingBits)
{
    std::stringstream out;
    Vek::bstreambuf writer(out.rdbuf());
    writer.write16(0xABCD);
    writer.writeBit(true);
    writer.write8(0x7F);
    // The pending bit goes out as 0x80, its one bit at the top and the rest zero, before write8
    // adds 0x7F.
    EXPECT_EQ(out.str(), std::string("\xAB\xCD\x80\x7F", 4));
}

} // namespace
