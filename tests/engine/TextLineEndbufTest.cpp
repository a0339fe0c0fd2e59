// The line-end adapter: runs between line ends when reading, broken lines when writing.
#include "TextLineEndbuf.h"
#include "TestStreams.h"
#include "Vekbytebuf.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// The adapter flushes into sink when it is destroyed, which is why the sink is read only after the
// inner scope.
std::string write(const std::string& text, int lineLength, bool breakLines)
{
    std::stringbuf sink;
    {
        Vek::TextLineEndbuf lines(&sink, lineLength, breakLines);
        lines.sputn(text.data(), static_cast<std::streamsize>(text.size()));
    }
    return sink.str();
}

TEST(TextLineEndbuf, ReadsTheTextWithoutLineEnds)
{
    const struct {
        const char* in;
        const char* out;
    } kCases[] = {
        {"ab\r\ncd\nef\rgh", "abcdefgh"},
        {"\r\n\r\n", ""},
        {"\n\nab\r\n\r\n", "ab"},
        {"", ""},
    };
    // Source windows of 1, 7 and 100 bytes, so that CR LF pairs and runs are cut at many places.
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{100}}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.in);
            test::DribbleBuf source(c.in, step);
            Vek::TextLineEndbuf lines(&source);
            EXPECT_EQ(test::readAll(lines), c.out);
        }
    }
}

TEST(TextLineEndbuf, HandsOutRunsOfTheSourceAndGivesBackTheRest)
{
    std::string data = "\r\nabc\r\ndef";
    // The bytes stay in data, so the test can compare the adapter's window pointers with addresses
    // inside it.
    Vek::bytebuf source(data.data(), data.data() + data.size());
    {
        Vek::TextLineEndbuf lines(&source);
        EXPECT_EQ(lines.sgetc(), 'a');
        // The window is the run "abc" inside the source's own bytes.
        EXPECT_EQ(Vek::StreambufAccess::gcur(&lines), data.data() + 2);
        EXPECT_EQ(Vek::StreambufAccess::gend(&lines), data.data() + 5);
        lines.sbumpc();
    }
    // The leading CR LF and the "a" were consumed. When the adapter went away it gave back the
    // rest of "abc", so the source resumes at "b".
    EXPECT_EQ(source.sgetc(), 'b');
}

// A line end goes out only when another character follows. Text that stops exactly at the line
// length gets no trailing CR LF. A length of 0 never breaks.
TEST(TextLineEndbuf, BreaksLinesBeforeTheNextCharacterOnly)
{
    const struct {
        std::string in;
        int length;
        bool breaking;
        std::string out;
    } kCases[] = {
        {"abcdefg", 3, true, "abc\r\ndef\r\ng"},
        {"abcdef", 3, true, "abc\r\ndef"},
        {"abc", 3, true, "abc"},
        {"", 3, true, ""},
        {"abcdef", 3, false, "abcdef"},
        {std::string(1000, 'x'), 0, true, std::string(1000, 'x')},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(write(c.in, c.length, c.breaking), c.out);
    }
}

TEST(TextLineEndbuf, KeepsCountingLinesAcrossSyncs)
{
    std::stringbuf sink;
    {
        Vek::TextLineEndbuf lines(&sink, 4, true);
        lines.sputn("abcd", 4);
        EXPECT_EQ(lines.pubsync(), 0);
        EXPECT_EQ(sink.str(), "abcd");
        lines.sputn("ef", 2);
    }
    // The column count survived the sync: "abcd" filled the line, and the break came only with the
    // "e".
    EXPECT_EQ(sink.str(), "abcd\r\nef");
}

} // namespace
