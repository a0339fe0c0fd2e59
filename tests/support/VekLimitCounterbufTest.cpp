// The limiting and counting filter.
#include "TestStreams.h"
#include "VekLimitCounterbuf.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(VekLimitCounterbuf, StopsAtTheReadLimitAndLeavesTheRest)
{
    std::string data;
    for (int i = 0; i < 100; ++i)
        data += static_cast<char>('0' + i % 10);
    test::DribbleBuf source(data);
    {
        // The source yields 100 digits in short windows.
        Vek::LimitCounterbuf limit(&source, 5, 0);
        EXPECT_EQ(test::readAll(limit), "01234");
        EXPECT_EQ(limit.readCount(), 5u);
    }
    // The next byte in the source is '5', so the filter took exactly five bytes.
    EXPECT_EQ(source.sgetc(), '5');
}

TEST(VekLimitCounterbuf, ZeroLimitIsEndOfFileAtOnce)
{
    std::istringstream text("abc");
    Vek::LimitCounterbuf limit(text.rdbuf(), 0, 0);
    // A limit of 0 ends reading and writing at once.
    EXPECT_EQ(limit.sgetc(), EOF);
    EXPECT_EQ(limit.sputc('x'), EOF);
}

TEST(VekLimitCounterbuf, CountsPartialReads)
{
    std::istringstream text("abcdef");
    Vek::LimitCounterbuf limit(text.rdbuf(), Vek::LimitCounterbuf::kNoLimit, 0);
    limit.sbumpc();
    limit.sbumpc();
    EXPECT_EQ(limit.readCount(), 2u);
    // Single-byte reads and the bulk read add up: 2 + 4 = 6.
    EXPECT_EQ(test::readAll(limit), "cdef");
    EXPECT_EQ(limit.readCount(), 6u);
}

TEST(VekLimitCounterbuf, RefusesWritesBeyondTheLimit)
{
    std::stringstream sink;
    {
        Vek::LimitCounterbuf limit(sink.rdbuf(), 0, 3);
        // Three of the six bytes are accepted. The rest are refused, not buffered.
        EXPECT_EQ(limit.sputn("abcdef", 6), 3);
        EXPECT_EQ(limit.writeCount(), 3u);
        EXPECT_EQ(limit.pubsync(), 0);
    }
    EXPECT_EQ(sink.str(), "abc");
}

} // namespace
