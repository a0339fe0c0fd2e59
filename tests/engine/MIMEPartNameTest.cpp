// The names parts take from their header fields, and their paths.
#include "MIMEEntity.h"
#include "MIMEPartName.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "VekOutputFolder.h"

#include <gtest/gtest.h>

namespace {

// Reads header fields one at a time until readHeaderField returns false. The added CRLF is the
// empty line that ends the header, so an empty fields string gives an entity with no fields.
MIMEEntity entityOf(const std::string& fields)
{
    test::DribbleBuf input(fields + "\r\n");
    MIMEEntity entity;
    while (entity.readHeaderField(input, nullptr)) {
    }
    return entity;
}

TEST(MIMEPartNameTest, NamesComeFromTheFieldsInTheirOrderElseFromTheType)
{
    // generated is true when the name was made from the type rather than taken from a field. In
    // that case the name is a phrase such as "tar document", not a file name.
    const struct {
        const char* fields;
        const char* name;
        bool generated;
        const char* why;
    } kCases[] = {
        {"", "", false, "no type: no name"},
        {"Content-Type: text/plain; name=a.txt; filename=b.txt\r\n"
         "Content-Disposition: attachment; filename=c.txt\r\n",
         "a.txt", false, "the type's name first"},
        {"Content-Type: text/plain; filename=b.txt\r\nContent-Disposition: attachment; filename=c.txt\r\n", "b.txt",
         false, "the type's filename next"},
        {"Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"c d.pdf\"\r\n", "c d.pdf", false,
         "the disposition's filename"},
        {"Content-Type: application/pdf\r\nContent-Disposition: attachment;\r\n filename*0*=utf-8''%C3%A9t;\r\n"
         " filename*1=\"e.pdf\"\r\n",
         "\xC3\xA9te.pdf", false, "RFC 2231 sections, the first one encoded"},
        {"Content-Type: application/pdf; name=\"=?iso-8859-1?q?caf=E9.pdf?=\"\r\n", "caf\xC3\xA9.pdf", false,
         "an encoded word"},
        {"Content-Type: image/png\r\nContent-Description: Logo\r\nContent-Location: http://x.org/img/l.png\r\n",
         "Logo", false, "the description before the location"},
        {"Content-Type: image/png\r\nContent-Location: http://x.org/img/l.png\r\n", "l.png", false,
         "the last piece of the location"},
        {"Content-Type: image/png\r\nContent-Location: HTTP://x.org\r\n", "x.org", false,
         "a location of only a host"},
        {"Content-Type: application/x-tar\r\n", "tar document", true, "made from the type"},
        {"Content-Type: text/plain; charset=us-ascii\r\n", "plain text", true, "made from a text type"},
        {"Content-Type: image\r\n", "image document", true, "a type without its subtype"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // The cases give the order: Content-Type's name, then its filename, the disposition's
        // filename, Content-Description, and the last piece of Content-Location. Only when none of
        // these is present is a name made from the type.
        const MIMEPartName name = MIMEPartName::of(entityOf(c.fields));
        EXPECT_EQ(name.name, c.name);
        EXPECT_EQ(name.generated, c.generated);
    }
}

class MIMEPartNamePlaceTest : public test::TestDirectory {};

TEST_F(MIMEPartNamePlaceTest, AUniquePathIsNumberedPastTheFilesThereAndNamesAreMadeSafe)
{
    // The file that already exists forces the next place() to number its path.
    write("a.txt", "taken");
    MIMEEntity entity;
    // With true the path is fresh: a.txt is taken, so the number goes before the extension, giving
    // a-1.txt.
    MIMEPartName::place(*Vek::OutputFolder::current(), entity, "a.txt", true);
    EXPECT_EQ(entity.path, "a-1.txt");
    EXPECT_TRUE(entity.freshPath);
    // The entity's directory is still empty here, so the relative path and the path are the same.
    EXPECT_EQ(entity.relativePath, entity.path);

    // The second part of an AppleDouble pair writes to the name the first one took.
    MIMEPartName::place(*Vek::OutputFolder::current(), entity, "a.txt", false);
    EXPECT_EQ(entity.path, "a.txt");
    EXPECT_FALSE(entity.freshPath);

    // No name from a mail leaves the part's directory.
    entity.directory = "sub";
    // Whatever ../ the name holds, the path must begin with sub/, have no slash after those four
    // characters, and not be sub/.. itself.
    MIMEPartName::place(*Vek::OutputFolder::current(), entity, "../../etc/passwd", false);
    EXPECT_EQ(entity.path.rfind("sub/", 0), 0u) << entity.path;
    EXPECT_EQ(entity.path.find('/', 4), std::string::npos) << entity.path;
    EXPECT_NE(entity.path, "sub/..") << entity.path;
}

} // namespace
