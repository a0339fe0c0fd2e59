// The pass-through filter, the memory buffer and the discarding stream.
#include "TestStreams.h"
#include "Vekbytebuf.h"
#include "Veknullstreambuf.h"
#include "Vekstreambuf.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The filter is created and destroyed in an inner scope, so the check at the end runs only after
// it is gone.
TEST(Vekbasic_streambuf, PassesBytesThroughAndGivesBackWhatItDidNotConsume)
{
    test::DribbleBuf source("abcdefghij");
    {
        Vek::basic_streambuf filter(&source);
        EXPECT_EQ(filter.sbumpc(), 'a');
        EXPECT_EQ(filter.sbumpc(), 'b');
        EXPECT_EQ(filter.sbumpc(), 'c');
        EXPECT_EQ(filter.sgetc(), 'd');
    }
    // 'd' was only peeked with sgetc, never bumped, so the source must resume at 'd' once the
    // filter is destroyed.
    EXPECT_EQ(test::readAll(source), "defghij");
}

TEST(Vekbasic_streambuf, HandsOutTheSourcesOwnWindow)
{
    std::istringstream text("hello");
    Vek::basic_streambuf filter(text.rdbuf());
    ASSERT_EQ(filter.refill(), 'h');
    // Equal pointers show that the filter reads from the source's own get area.
    EXPECT_EQ(filter.gcur(), Vek::StreambufAccess::gcur(text.rdbuf()));
}

TEST(Vekbasic_streambuf, WritesIntoTheSourceAndFlushes)
{
    std::stringstream sink;
    {
        Vek::basic_streambuf filter(sink.rdbuf());
        const std::string text(5000, 'x');
        EXPECT_EQ(filter.sputn(text.data(), 5000), 5000);
        EXPECT_EQ(filter.pubsync(), 0);
    }
    // Checked after the filter's scope ends, so all 5000 bytes must have reached the stringstream.
    EXPECT_EQ(sink.str().size(), 5000u);
}

TEST(Vekbasic_streambuf, WithoutSourceReadsEmptyAndRefusesWrites)
{
    // With no source, reads give EOF, writes are refused and seeks return -1.
    Vek::basic_streambuf filter;
    EXPECT_EQ(filter.sgetc(), EOF);
    EXPECT_EQ(filter.sputc('x'), EOF);
    EXPECT_EQ(filter.pubseekoff(0, std::ios_base::beg), std::streampos(-1));
}

TEST(Vekbasic_streambuf, SeekMovesTheSource)
{
    std::istringstream text("0123456789");
    Vek::basic_streambuf filter(text.rdbuf());
    filter.sbumpc();
    // One byte was already read, so seeking to 6 must reposition the source and yield '6', not
    // '1'.
    EXPECT_EQ(filter.pubseekpos(6), std::streampos(6));
    EXPECT_EQ(filter.sbumpc(), '6');
}

TEST(Vekbytebuf, SeeksWithinItsRange)
{
    char data[10] = "abcdefghi";
    Vek::bytebuf buffer(data, data + 9);
    EXPECT_EQ(buffer.pubseekoff(0, std::ios_base::end), std::streampos(9));
    // From the end, offsets count backwards: -1 would lie beyond the end.
    EXPECT_EQ(buffer.pubseekoff(-1, std::ios_base::end), std::streampos(-1));
    // Nine bytes long, offset 2 from the end lands on 7, whose byte is 'h'.
    EXPECT_EQ(buffer.pubseekoff(2, std::ios_base::end), std::streampos(7));
    EXPECT_EQ(buffer.sbumpc(), 'h');
    EXPECT_EQ(buffer.pubseekpos(1), std::streampos(1));
    // Writing at position 1 changes the caller's array itself, replacing 'b'.
    buffer.sputc('X');
    EXPECT_EQ(std::string(data), "aXcdefghi");
    // Position 10 lies past the nine-byte range, so the seek fails with -1.
    EXPECT_EQ(buffer.pubseekpos(10), std::streampos(-1));
}

TEST(Vekbasic_onullstream, KeepsNothing)
{
    Vek::basic_onullstream out;
    for (int i = 0; i < 10000; ++i)
        out << "some text " << i;
    EXPECT_TRUE(out.good());
}

} // namespace
