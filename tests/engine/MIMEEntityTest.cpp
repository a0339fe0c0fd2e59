// Header fields, parameters and the MIME message test.
#include "MIMEBoundarybuf.h"
#include "MIMEEntity.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

namespace {

// Continuation lines join their field with one space each, whatever their leading blanks. An empty
// field and a line without a colon still count as fields, looked up in lower case. The empty line
// ends the header and is taken, which leaves "body".
TEST(MIMEEntityTest, FoldedFieldsAreUnfoldedWithSingleSpaces)
{
    test::DribbleBuf input("Subject: one\r\n two\r\n\t  three\r\nX-Empty:\r\nNo colon here\r\n\r\nbody");
    MIMEEntity entity;
    while (entity.readHeaderField(input, nullptr)) {
    }
    EXPECT_EQ(entity.header("subject"), "one two three");
    EXPECT_TRUE(entity.has("x-empty"));
    EXPECT_TRUE(entity.has("no colon here"));
    EXPECT_EQ(test::readAll(input), "body");
}

TEST(MIMEEntityTest, ContentTypeParametersAndBoundaries)
{
    test::DribbleBuf input("Content-Type: Multipart/Mixed; Boundary=\"abc\"\n\n--abc\npart\n--abc--\n");
    MIMEBoundarybuf stream(&input);
    MIMEEntity entity;
    // The stream passed as the second argument receives the boundary that Content-Type names.
    while (entity.readHeaderField(stream, &stream)) {
    }
    EXPECT_EQ(entity.contentType(), "multipart/mixed");
    // A multipart boundary is pushed on the stream and leaves delimitedBody unset, while a
    // boundary on text/plain sets it, as shown below.
    EXPECT_FALSE(entity.delimitedBody);
    EXPECT_TRUE(stream.hasDelimiter());

    // A quoted value may hold ";", blanks around "=" are allowed, and of the two name parameters
    // the first wins, whatever its case.
    const MIMEParameters type = parseParameters("application/x-y; name=\"a;b.txt\"; NAME=second; =x; filename = \"f\"");
    EXPECT_EQ(type.value, "application/x-y");
    EXPECT_EQ(type.get("name"), "a;b.txt");
    EXPECT_EQ(type.get("filename"), "f");

    MIMEEntity delimited;
    test::DribbleBuf other("Content-Type: text/plain; boundary=zz\n\n");
    MIMEBoundarybuf otherStream(&other);
    while (delimited.readHeaderField(otherStream, &otherStream)) {
    }
    EXPECT_TRUE(delimited.delimitedBody);
}

TEST(MIMEEntityTest, AHeaderWithoutEndKeepsOnlyItsStart)
{
    // Fields past the budget are read to the end of the header but neither kept nor acted on:
    // the late content type pushes no boundary.
    std::string header;
    // 3000 fields are more than kHeaderFields, which the first checks show is the number kept.
    for (int i = 0; i < 3000; ++i)
        header += "X-" + std::to_string(i) + ": v\r\n";
    test::DribbleBuf many(header + "Content-Type: multipart/mixed; boundary=late\r\n\r\nbody");
    MIMEBoundarybuf stream(&many);
    MIMEEntity entity;
    while (entity.readHeaderField(stream, &stream)) {
    }
    EXPECT_EQ(entity.lines.size(), MIMEEntity::kHeaderFields);
    EXPECT_EQ(entity.headers.size(), MIMEEntity::kHeaderFields);
    EXPECT_FALSE(entity.has("content-type"));
    EXPECT_FALSE(stream.hasDelimiter());
    EXPECT_EQ(test::readAll(stream), "body");

    const std::string field = "Received: " + std::string(3000, 'r') + "\r\n";
    std::string large;
    for (int i = 0; i < 100; ++i)
        large += field;
    // Each Received field is 3012 characters with its CR LF and 3010 without. The lines kept are
    // therefore the budget divided by 3010, and the 3000-character Subject past the budget is
    // dropped, yet the header is still read up to "body".
    test::DribbleBuf wide(large + "Subject: " + std::string(3000, 's') + "\r\n\r\nbody");
    MIMEEntity fat;
    while (fat.readHeaderField(wide, nullptr)) {
    }
    EXPECT_LE(fat.headerSize, MIMEEntity::kHeaderBudget);
    EXPECT_EQ(fat.lines.size(), MIMEEntity::kHeaderBudget / (field.size() - 2));
    EXPECT_FALSE(fat.has("subject"));
    EXPECT_EQ(test::readAll(wide), "body");
}

TEST(MIMEEntityTest, MessageTest)
{
    const struct {
        std::string text;
        bool mime;
    } kCases[] = {
        {"FROM: a\nto: b\nSubject: c\n\nbody", true},
        {"From: a\nSubject: c\n\nbody", false},
        {"Mime-Version: 1.0\n\n", true},
        {"Content-Type: text/plain\nSubject: x\n", true},
        {"Content-Type: text/plain\n\n", false},
        {"Newsgroups: alt.x\nFrom: a\nSubject: b\n\n", true},
        {"Fr\xc3\xb6m: a\nMIME-Version: 1.0\n\n", false},
        {"From: a\nTo: b\nSubject: c\n" + std::string(999, 'x') + "\n\n", false},
    };
    // From, To and Subject in any case make a message, and so do MIME-Version alone or Newsgroups
    // with From and Subject. From and Subject alone, a lone Content-Type, a field name with bytes
    // above 127, or a 999-character line in the header make none.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        test::DribbleBuf input(c.text);
        EXPECT_EQ(isMIMEMessage(input), c.mime);
    }
}

} // namespace
