// Header fields, parameters and the MIME message test.
#include "MIMEBoundarybuf.h"
#include "MIMEEntity.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

namespace {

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
    while (entity.readHeaderField(stream, &stream)) {
    }
    EXPECT_EQ(entity.contentType(), "multipart/mixed");
    EXPECT_FALSE(entity.delimitedBody);
    EXPECT_TRUE(stream.hasDelimiter());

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
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        test::DribbleBuf input(c.text);
        EXPECT_EQ(isMIMEMessage(input), c.mime);
    }
}

} // namespace
