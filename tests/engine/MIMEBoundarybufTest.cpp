// Cutting multipart bodies at their delimiter lines.
#include "MIMEBoundarybuf.h"
#include "TestCPU.h"
#include "TestStreams.h"
#include "VekStreams.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Reads every part of a multipart whose delimiter was pushed, after its preamble.
std::vector<std::string> parts(MIMEBoundarybuf& stream, MIMEBoundarybuf::Finish* last = nullptr)
{
    std::vector<std::string> result;
    // The first finishPart skips the preamble and returns Next once a delimiter line opens a part.
    // Each later call ends the part just read, so the loop stops at the first other Finish value,
    // which last then receives.
    MIMEBoundarybuf::Finish finish = stream.finishPart();
    while (finish == MIMEBoundarybuf::Finish::Next) {
        result.push_back(test::readAll(stream));
        finish = stream.finishPart();
    }
    if (last)
        *last = finish;
    return result;
}

// A part comes out without the line end before its delimiter: "one\r\n--abc" gives "one". A
// delimiter counts only at the start of a line. What follows it on that line begins the next part
// unless it is blanks or the closing "--"; so "--abc-x" gives a part "-x" and "--abcdef" gives one
// starting with "def".
TEST(MIMEBoundarybufTest, CutsAtDelimitersAtTheStartOfALine)
{
    const struct {
        std::string body;
        std::vector<std::string> parts;
        const char* why;
    } kCases[] = {
        {"preamble\r\n--abc\r\none\r\n--abc\r\ntwo\r\n--abc--\r\n", {"one", "two"}, "CR LF lines"},
        {"--abc\nfirst\n--abc--\n", {"first"}, "no preamble, LF lines"},
        {"--abc\nx --abc y\n--abc--", {"x --abc y"}, "a delimiter inside a line is data"},
        {"--abc\nA\n--abcdef\nB\n--abc--", {"A", "def\nB"}, "the rest of a delimiter line begins the next part"},
        {"--abc  \r\nA\r\n--abc--", {"A"}, "blanks after a delimiter are padding"},
        {"--abc\r\n\r\n--abc\r\nB\r\n--abc--", {"", "B"}, "an empty part"},
        {"--abc\r\nA\r\n-\r\n--abc--", {"A\r\n-"}, "a line of one hyphen before the delimiter"},
        {"--abc\r\nA\r\n--abc-x\r\n--abc--", {"A", "-x"}, "a lone hyphen after a delimiter is data"},
        {"--abc\nno closing delimiter", {"no closing delimiter"}, "a multipart that is never closed"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // Reads of 1, 3 and 7 bytes split a delimiter line at many points, while 1000 takes each
        // body in one read.
        for (std::size_t step : {1u, 3u, 7u, 1000u}) {
            SCOPED_TRACE(step);
            test::DribbleBuf input(c.body, step);
            MIMEBoundarybuf stream(&input);
            stream.push("abc");
            EXPECT_EQ(parts(stream), c.parts);
        }
    }
}

TEST(MIMEBoundarybufTest, FindsDelimitersAmongDashesWhereverTheyFall)
{
    // Long parts full of dashes and near-delimiters inside lines, so that the delimiter lines
    // fall at every offset of the scan's 16- and 32-byte steps and of the windows, at every
    // processor level.
    std::string line;
    // The line repeats three pieces until it is at least 300 characters long: dashes inside words,
    // "--abc" in the middle of a line, and "--ab" broken by a lone CR. None of these may end a
    // part.
    for (int i = 0; line.size() < 300; ++i)
        line += i % 3 == 0 ? "a-b " : i % 3 == 1 ? "x --abc " : "--ab\r-- ";
    std::vector<std::string> expected;
    std::string body = "--abc\r\n";
    // Each of the forty parts is one character longer than the one before, because shift moves
    // both the first substring's end and the second's start. This makes the delimiter lines land
    // at ever different offsets.
    for (std::size_t shift = 0; shift < 40; ++shift) {
        // The last dash of a part lies 1 to 17 characters before its delimiter line.
        const std::string part = line.substr(0, 100 + shift) + "\n-=" + line.substr(shift, 50) + "\r\n" + line + "a-" +
                                 std::string(shift % 17, 'y');
        expected.push_back(part);
        // The line end before "--abc" belongs to the delimiter, so each expected part ends in "a-"
        // and its y's. Odd shifts use CR LF, even ones LF, and only the last delimiter closes with
        // "--".
        body += part + (shift % 2 ? "\r\n--abc" : "\n--abc") + (shift == 39 ? "--" : "") + "\n";
    }
    // Each pass forces one level that cpuLevels lists, through CPULevelLimit, so every scan path
    // meets the same body. A step of 1u << 20 is larger than the whole body and takes it in one
    // read.
    for (const Vek::CPULevel level : test::cpuLevels()) {
        test::CPULevelLimit limit(level);
        for (std::size_t step : {1u, 13u, 1000u, 1u << 20}) {
            SCOPED_TRACE(std::string(test::cpuLevelName(level)) + ", step " + std::to_string(step));
            test::DribbleBuf input(body, step);
            MIMEBoundarybuf stream(&input);
            stream.push("abc");
            EXPECT_EQ(parts(stream), expected);
        }
    }
}

// After a nested multipart closes, the text up to the next outer delimiter is read as the rest of
// the outer part ("epilogue"), and the outer multipart then goes on with its next part.
TEST(MIMEBoundarybufTest, TheEpilogueBelongsToTheOuterPart)
{
    const std::string body = "--out\r\nhead\r\n--in\r\ninner\r\n--in--\r\nepilogue\r\n--out\r\nlast\r\n--out--\r\nafter";
    test::DribbleBuf input(body, 5);
    {
        MIMEBoundarybuf stream(&input);
        stream.push("out");
        ASSERT_EQ(stream.finishPart(), MIMEBoundarybuf::Finish::Next);
        std::string line;
        // One line of the outer part is read before "in" is pushed, so the inner multipart begins
        // in the middle of that part.
        Vek::getline(stream, line);
        EXPECT_EQ(line, "head");
        stream.push("in");
        MIMEBoundarybuf::Finish inner;
        EXPECT_EQ(parts(stream, &inner), std::vector<std::string>{"inner"});
        EXPECT_EQ(inner, MIMEBoundarybuf::Finish::Closed);
        // The CR LF after "--in--" and the one before "--out" belong to delimiter lines, which
        // leaves only "epilogue".
        EXPECT_EQ(test::readAll(stream), "epilogue");
        ASSERT_EQ(stream.finishPart(), MIMEBoundarybuf::Finish::Next);
        EXPECT_EQ(test::readAll(stream), "last");
        EXPECT_EQ(stream.finishPart(), MIMEBoundarybuf::Finish::Closed);
        // Closing the outer multipart removes its delimiter as well, so none remains.
        EXPECT_FALSE(stream.hasDelimiter());
    }
    // Once the stream is destroyed, the input must yield just "after". The closing line is taken
    // with its CR LF, and nothing past it may stay inside the stream despite the 5-byte reads.
    EXPECT_EQ(test::readAll(input), "after");
}

// An outer delimiter inside a multipart that is never closed ends it with Cut, and the outer
// multipart goes on from that delimiter line.
TEST(MIMEBoundarybufTest, AnEnclosingDelimiterEndsAMultipartNeverClosed)
{
    // In the last case "--outer" is data, but blanks and a tab after "--out" still make a
    // delimiter. Since the inner multipart was cut there, "--in--" is then only the text of the
    // next outer part.
    const struct {
        std::string body;
        std::vector<std::string> inner;
        MIMEBoundarybuf::Finish innerEnd;
        std::vector<std::string> outer;
        const char* why;
    } kCases[] = {
        {"--in\r\none\r\n--out\r\nlast\r\n--out--\r\n", {"one"}, MIMEBoundarybuf::Finish::Cut, {"last"},
         "an outer part follows"},
        {"--in\r\none\r\n--out--\r\n", {"one"}, MIMEBoundarybuf::Finish::Cut, {}, "the outer one closes"},
        {"no delimiter of its own\n--out\nlast\n--out--", {}, MIMEBoundarybuf::Finish::Cut, {"last"},
         "not even a first part"},
        {"--in\none\n--in\n--out\nlast\n--out--", {"one", ""}, MIMEBoundarybuf::Finish::Cut, {"last"},
         "right after an inner delimiter"},
        {"--in\none\n--ou\n--in--\n--out--", {"one\n--ou"}, MIMEBoundarybuf::Finish::Closed, {},
         "the start of an outer delimiter is data"},
        {"--in\none\n--outer\n--out \t\n--in--\n--out--", {"one\n--outer"}, MIMEBoundarybuf::Finish::Cut, {"--in--"},
         "an outer delimiter with more on its line is data, blanks after it are not"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        for (std::size_t step : {1u, 3u, 7u, 1000u}) {
            SCOPED_TRACE(step);
            // Every body runs inside the first part of an outer multipart named "out".
            test::DribbleBuf input("--out\r\n" + c.body, step);
            MIMEBoundarybuf stream(&input);
            stream.push("out");
            ASSERT_EQ(stream.finishPart(), MIMEBoundarybuf::Finish::Next);
            stream.push("in");
            MIMEBoundarybuf::Finish innerEnd;
            EXPECT_EQ(parts(stream, &innerEnd), c.inner);
            EXPECT_EQ(innerEnd, c.innerEnd);
            // The outer part goes on to the outer delimiter.
            test::readAll(stream);
            MIMEBoundarybuf::Finish outerEnd = stream.finishPart();
            std::vector<std::string> outer;
            while (outerEnd == MIMEBoundarybuf::Finish::Next) {
                outer.push_back(test::readAll(stream));
                outerEnd = stream.finishPart();
            }
            EXPECT_EQ(outer, c.outer);
            // Every case must end the outer multipart with its own closing delimiter.
            EXPECT_EQ(outerEnd, MIMEBoundarybuf::Finish::Closed);
        }
    }
}

// After endAtFromLines, a separator line like from ends every open multipart with Cut. Lines that
// start with "From" but lack that form stay data, and without the call even the separator line is
// data.
TEST(MIMEBoundarybufTest, InAFolderAFromLineEndsEveryOpenMultipart)
{
    using Finish = MIMEBoundarybuf::Finish;
    const std::string from = "From a@example.com Sat Jan  3 01:05:34 1996";
    // Lines of 200 characters show that the separator is still found after long lines.
    const std::string data(200, 'x');
    const struct {
        bool folder;
        std::string body;
        std::vector<std::string> inner;
        Finish end;
        std::string rest;
        const char* why;
    } kCases[] = {
        {true, "--in\none\n" + from + "\nnext", {"one"}, Finish::Cut, from + "\nnext", "LF lines"},
        {true, "--in\r\n" + data + "\r\n" + data + "\r\n\r\n" + from + "\r\nnext", {data + "\r\n" + data + "\r\n"},
         Finish::Cut, from + "\r\nnext", "CR LF lines after long ones, an empty line before"},
        {true, "--in\n" + from + "\n--in--\n--out--\n", {""}, Finish::Cut, from + "\n--in--\n--out--\n",
         "right after a delimiter, before the closing ones"},
        {true, "preamble\n" + from + "\n", {}, Finish::Cut, from + "\n", "before the first part"},
        {true, "--in\nFrom here on\nFrom\nFrom a@b\n--in--\n--out--\n", {"From here on\nFrom\nFrom a@b"},
         Finish::Closed, "", "lines that are no separator are data"},
        {false, "--in\n" + from + "\n--in--\n--out--\n", {from}, Finish::Closed, "", "no folder"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        for (const Vek::CPULevel level : test::cpuLevels()) {
            test::CPULevelLimit limit(level);
            for (std::size_t step : {1u, 3u, 7u, 1000u}) {
                SCOPED_TRACE(std::string(test::cpuLevelName(level)) + ", step " + std::to_string(step));
                test::DribbleBuf input("--out\n" + c.body, step);
                MIMEBoundarybuf stream(&input);
                if (c.folder)
                    stream.endAtFromLines();
                stream.push("out");
                ASSERT_EQ(stream.finishPart(), Finish::Next);
                stream.push("in");
                Finish end;
                EXPECT_EQ(parts(stream, &end), c.inner);
                EXPECT_EQ(end, c.end);
                // The outer part ends there too, then the line is the next mail's.
                EXPECT_EQ(test::readAll(stream), "");
                EXPECT_EQ(stream.finishPart(), c.end == Finish::Cut ? Finish::Cut : Finish::Closed);
                // clearDelimiters lets the rest read on to the end. skipWhiteSpace then drops the
                // line ends that still lie before the From line, as the last check below shows
                // they do.
                stream.clearDelimiters();
                Vek::skipWhiteSpace(stream);
                EXPECT_EQ(test::readAll(stream), c.rest);
            }
        }
    }
    // A new mail started before the part was finished still begins with the line.
    test::DribbleBuf input("--in\none\n" + from + "\nnext", 3);
    MIMEBoundarybuf stream(&input);
    stream.endAtFromLines();
    stream.push("in");
    ASSERT_EQ(stream.finishPart(), Finish::Next);
    EXPECT_EQ(test::readAll(stream), "one");
    stream.clearDelimiters();
    EXPECT_EQ(test::readAll(stream), "\n" + from + "\nnext");
}

// In both orders the line after "A" begins with both names, and the inner part must end there with
// just "A".
TEST(MIMEBoundarybufTest, TheInnermostOfDelimitersThatBeginAlikeWins)
{
    // "--ab" inside "--abc" and the other way round: the innermost delimiter read whole wins.
    const struct {
        const char* outer;
        const char* inner;
        const char* body;
    } kCases[] = {
        {"abc", "ab", "--ab\nA\n--abc\nB\n--ab--\n"},
        {"ab", "abc", "--abc\nA\n--ab\nB\n--ab--\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        // Two-byte reads deliver the shorter name whole before the longer one has fully arrived.
        test::DribbleBuf input(std::string("--") + c.outer + "\n" + c.body, 2);
        MIMEBoundarybuf stream(&input);
        stream.push(c.outer);
        ASSERT_EQ(stream.finishPart(), MIMEBoundarybuf::Finish::Next);
        stream.push(c.inner);
        ASSERT_EQ(stream.finishPart(), MIMEBoundarybuf::Finish::Next);
        EXPECT_EQ(test::readAll(stream), "A");
    }
}

TEST(MIMEBoundarybufTest, UnreadTextIsReadAgainBeforeTheRest)
{
    test::DribbleBuf input("--abc\nline one\nline two\n--abc--\n", 4);
    MIMEBoundarybuf stream(&input);
    stream.push("abc");
    ASSERT_EQ(stream.finishPart(), MIMEBoundarybuf::Finish::Next);
    std::string line;
    std::string ending;
    // getline also returns the ending, so unread(line + ending) restores "line one\n" byte for
    // byte ahead of the rest of the part.
    Vek::getline(stream, line, 0, &ending);
    stream.unread(line + ending);
    EXPECT_EQ(test::readAll(stream), "line one\nline two");
    // Text unread at the end of a part is read as part of it, and the finishPart that follows
    // still finds the closing delimiter.
    stream.unread("again");
    EXPECT_EQ(test::readAll(stream), "again");
    EXPECT_EQ(stream.finishPart(), MIMEBoundarybuf::Finish::Closed);
}

// With no delimiter pushed, delimiter-like lines are plain data and finishPart reports Exhausted.
TEST(MIMEBoundarybufTest, WithoutDelimiterItRunsToTheEnd)
{
    test::DribbleBuf input("all of it\n--abc\n");
    MIMEBoundarybuf stream(&input);
    EXPECT_EQ(test::readAll(stream), "all of it\n--abc\n");
    EXPECT_EQ(stream.finishPart(), MIMEBoundarybuf::Finish::Exhausted);
}

} // namespace
