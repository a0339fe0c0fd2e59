// The filter chain a part's body is read through: its end, the transport's line ends, the decoding.
#include "MIMEBodyFilters.h"
#include "MIMEBoundarybuf.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

namespace {

using Body = MIMEBodyFilters::Body;

// Each case prepends a CR LF that skipOpeningLineEnd must take, builds the filters from the Part
// settings, reads the body through them, and then reads what the stream itself still holds.
TEST(MIMEBodyFiltersTest, EachKindOfBodyGetsItsChain)
{
    const std::string next = "From: a@example.org\r\nTo: b@example.org\r\nSubject: next\r\n\r\nnext\r\n";
    const std::string fromLine = "From a@example.org Sat Jan  1 00:00:00 2000\r\n";
    // out is the body as the filters give it, and rest is what the stream keeps afterwards. In the
    // first case "=3D" gives "=", the soft break "=\r\n" joins b and c, and each CR LF becomes LF,
    // so the result is "a=\nbc\n".
    const struct {
        std::string in;
        const char* encoding;
        Body body;
        bool inMultipart;
        bool mbox;
        std::string out;
        std::string rest;
        const char* why;
    } kCases[] = {
        {"a=3D\r\nb=\r\nc\r\n", "quoted-printable", Body::Text, true, false, "a=\nbc\n", "", "a text file: LF lines"},
        {"x\r\ny\r\n", "", Body::Text, true, false, "x\ny\n", "", "7 bit text file"},
        {"x\r\ny\r\n", "binary", Body::Text, true, false, "x\r\ny\r\n", "", "binary keeps its bytes"},
        {"aGkNCg==\r\n", "base64", Body::Text, true, false, "hi\r\n", "", "Base64 keeps the sender's bytes"},
        {"x\r\ny\r\n", "", Body::Shown, true, false, "x\r\ny\r\n", "", "shown text as it comes"},
        {"data\r\n\r\n" + next, "", Body::File, false, false, "data\r\n", next,
         "a single-part message ends before the next one"},
        {"data\r\n\r\n" + next, "", Body::File, true, false, "data\r\n\r\n" + next, "", "a part runs to its end"},
        {"text\r\n" + fromLine + "next\r\n", "", Body::Shown, false, true, "text\r\n", fromLine + "next\r\n",
         "a folder's mail ends at the next From line"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // Three-byte reads split the line ends and the escapes across reads.
        test::DribbleBuf input("\r\n" + c.in, 3);
        MIMEBoundarybuf stream(&input);
        MIMEBodyFilters::skipOpeningLineEnd(stream);
        MIMEBodyFilters::Part part;
        part.encoding = c.encoding;
        part.body = c.body;
        part.inMultipart = c.inMultipart;
        part.mbox = c.mbox;
        bool ended = false;
        {
            // The filters live in their own scope, so they are destroyed before the stream's rest
            // is read; the last check therefore sees what they leave after teardown.
            MIMEBodyFilters filters(stream, part);
            EXPECT_EQ(test::readAll(filters.body()), c.out);
            ended = filters.endedBeforeMessage();
        }
        // endedBeforeMessage must hold in just the cases that leave a next message: the
        // single-part file before a header, and the folder's mail before its From line.
        EXPECT_EQ(ended, !c.rest.empty());
        EXPECT_EQ(test::readAll(stream), c.rest);
    }
}

// readUUBegin takes the begin line and its name. The uu filters then decode the data line to
// "abc", and finishUU tells whether the "`" and "end" lines closed the body. With them the stream
// keeps "after\r\n"; without them nothing is left.
TEST(MIMEBodyFiltersTest, AUUBodyTakesItsEndLineAndLeavesWhatFollows)
{
    const struct {
        const char* in;
        bool terminated;
        const char* rest;
    } kCases[] = {
        {"begin 644 a.txt\r\n#86)C\r\n`\r\nend\r\nafter\r\n", true, "after\r\n"},
        {"begin 644 a.txt\r\n#86)C\r\n", false, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        // Two-byte reads split the begin line and the data line.
        test::DribbleBuf input(c.in, 2);
        MIMEBoundarybuf stream(&input);
        std::string name;
        ASSERT_TRUE(MIMEBodyFilters::readUUBegin(stream, name));
        EXPECT_EQ(name, "a.txt");
        MIMEBodyFilters::Part part;
        part.uu = true;
        MIMEBodyFilters filters(stream, part);
        EXPECT_EQ(test::readAll(filters.body()), "abc");
        EXPECT_EQ(filters.finishUU().terminated, c.terminated);
        EXPECT_EQ(test::readAll(stream), c.rest);
    }
    // Without a begin line nothing is taken.
    test::DribbleBuf input("no begin here\r\n", 2);
    MIMEBoundarybuf stream(&input);
    std::string name;
    EXPECT_FALSE(MIMEBodyFilters::readUUBegin(stream, name));
    // A failed readUUBegin leaves the whole text in the stream.
    EXPECT_EQ(test::readAll(stream), "no begin here\r\n");
}

} // namespace
