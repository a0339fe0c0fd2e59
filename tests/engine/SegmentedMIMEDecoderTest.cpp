// Messages split into "message/partial" mails, joined over several runs.
#include "Decoder.h"
#include "SegmentedDecoder.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test runs in the directory that test::TestDirectory provides and checks everything by
// relative path, including the fragment stores kept between runs and the joined results.
class SegmentedMIME : public test::TestDirectory {
protected:
    // Builds one complete mail of a two-part split: message/partial with number and total=2, and
    // the id quoted on a folded continuation line (CRLF then a tab). For example, fragment("att",
    // 2, "second") gives a Subject ending "(2/2)", then "number=2; total=2;", the id "att", a
    // blank line and "second".
    static std::string fragment(const std::string& id, int number, const std::string& body)
    {
        return "From: sender@example.org\r\nTo: you@example.org\r\nDate: Fri, 7 Jun 2024 12:00:00 +0000\r\n"
               "Subject: Big thing (" + std::to_string(number) + "/2)\r\nMIME-Version: 1.0\r\n"
               "Content-Type: message/partial; number=" + std::to_string(number) + "; total=2;\r\n\tid=\"" + id +
               "\"\r\n\r\n" + body;
    }

    // Each call is one separate run with a fresh parent and detector Decoder, so whatever one
    // fragment leaves for the next must be on disk. The interface stays null unless a test
    // collects warnings.
    static void decode(const std::string& text, Coder::Interface* interface = nullptr)
    {
        Decoder parent(std::string{});
        parent.interface = interface;
        // The input comes through test::DribbleBuf built with 40 as its second argument, rather
        // than as one whole buffer.
        test::DribbleBuf input(text, 40);
        Decoder detector(parent, &input, 0);
        detector.decode();
    }
};

// Keeps every warning text in the order it arrives; the test reads this list after decode returns.
class Capture : public Coder::Interface {
public:
    void warning(const std::string& text) override { warnings.push_back(text); }
    std::vector<std::string> warnings;
};

// A mail whose joined message is a complete fragment again, levels deep, around an attachment.
std::string fragmentsWithin(int levels)
{
    // For example, levels 2 gives two message/partial headers with total=1 in a row, then the
    // octet-stream leaf, so each join yields another complete fragment.
    std::string mail = "From: a@example.org\r\nMIME-Version: 1.0\r\nSubject: deep\r\n";
    for (int i = 0; i < levels; ++i)
        mail += "Content-Type: message/partial; id=\"deep\"; number=1; total=1\r\n\r\n";
    return mail + "Content-Type: application/octet-stream; name=leaf.bin\r\n\r\nleaf\r\n";
}

// levels multiparts, one inside the other, around rest.
std::string multipartsAround(int levels, const std::string& rest, const std::string& boundary = "b")
{
    std::string text;
    // Each level opens a multipart with its own boundary, boundary plus the level number, and its
    // first delimiter, but never closes it. For example, levels 2 with "b" opens b0, then b1
    // inside it.
    for (int i = 0; i < levels; ++i)
        text += "Content-Type: multipart/mixed; boundary=\"" + boundary + std::to_string(i) + "\"\r\n\r\n--" +
                boundary + std::to_string(i) + "\r\n";
    return text + rest;
}

// The X-Mailer and Content-ID headers here are absent from the joined message that the first test
// expects.
const char* const kEnclosed = "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\nSubject: the inner subject\r\n"
                              "X-Mailer: mailer 1.0\r\nContent-ID: <part@example.org>\r\n\r\nfirst half, ";

TEST_F(SegmentedMIME, FragmentsInReverseOrderJoinIntoTheMessage)
{
    // Fragment 2 arrives first. It is stored as "part 2" in a folder named after the id with
    // ".parts", next to an index file whose first line names the joined ".mim" file.
    decode(fragment("id-1@example.org", 2, "second half\r\n"));
    EXPECT_EQ(read("id-1@example.org.parts/index"), "id-1@example.org.mim\r\n2\r\n0\r\n1\r\n");
    EXPECT_TRUE(fs::exists("id-1@example.org.parts/part 2"));

    // The last missing fragment completes the set, so the folder with its stored parts is removed.
    decode(fragment("id-1@example.org", 1, kEnclosed));
    EXPECT_FALSE(fs::exists("id-1@example.org.parts"));
    // A plain text without a name writes nothing: the joined message itself is the result.
    const std::string joined = read("id-1@example.org.mim");
    // The outer From, To and Date stay, a lowercase subject line carries the id, and of the
    // enclosed headers only Content-Type, Content-Transfer-Encoding and Subject follow.
    EXPECT_EQ(joined, "From: sender@example.org\r\nTo: you@example.org\r\nDate: Fri, 7 Jun 2024 12:00:00 +0000\r\n"
                      "subject: id-1@example.org\r\n"
                      "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\nSubject: the inner subject\r\n"
                      "\r\nfirst half, second half\r\n");
}

TEST_F(SegmentedMIME, AnAttachmentSplitInTwoComesOutWhole)
{
    const std::string enclosed = "Content-Type: application/octet-stream; name=\"whole.bin\"\r\n\r\nfirst, ";
    decode(fragment("att", 2, "second"));
    decode(fragment("att", 1, enclosed));
    // The named attachment is written from both halves, and the joined ".mim" file is not kept.
    EXPECT_EQ(read("whole.bin"), "first, second");
    EXPECT_FALSE(fs::exists("att.mim"));
}

TEST_F(SegmentedMIME, TheIdentityOnlyNamesFilesInsideTheOutputDirectory)
{
    // The "/" in an id becomes "-", so "../../x" is stored as "..-..-x.parts" in the current
    // directory.
    decode(fragment("../../x", 2, "second"));
    EXPECT_TRUE(fs::exists("..-..-x.parts/index"));
    decode(fragment("a/b@c", 2, "second"));
    EXPECT_TRUE(fs::exists("a-b@c.parts/index"));
}

TEST_F(SegmentedMIME, IdsThatMakeOneLegalNameNeverMix)
{
    // "a/b@c" and "a:b@c" both make the store name "a-b@c.parts"; fragments interleaved.
    const std::string first = "Content-Type: application/octet-stream; name=\"first.bin\"\r\n\r\nfirst 1, ";
    const std::string second = "Content-Type: application/octet-stream; name=\"second.bin\"\r\n\r\nsecond 1, ";
    // The order interleaves the two ids, so a store shared by both names would mix their halves.
    decode(fragment("a/b@c", 1, first));
    decode(fragment("a:b@c", 2, "second 2"));
    decode(fragment("a/b@c", 2, "first 2"));
    decode(fragment("a:b@c", 1, second));
    EXPECT_EQ(read("first.bin"), "first 1, first 2");
    EXPECT_EQ(read("second.bin"), "second 1, second 2");
    // Once both pairs are complete, no ".parts" store is left for either id.
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_FALSE(entry.path().string().ends_with(".parts")) << entry.path();
}

TEST_F(SegmentedMIME, AFragmentWithoutIdOrNumberIsRefused)
{
    std::string noId = fragment("x", 1, "body");
    // Removes the 6 characters of id="x"; the next edit removes the 9 characters of "number=1;".
    noId.replace(noId.find("id=\"x\""), 6, "");
    std::string noNumber = fragment("y", 1, "body");
    noNumber.replace(noNumber.find("number=1;"), 9, "");
    for (const std::string* text : {&noId, &noNumber}) {
        EXPECT_THROW(decode(*text), Vek::InternalError);
        // A refused fragment leaves no store and no file behind.
        EXPECT_TRUE(fs::is_empty("."));
    }
}

TEST_F(SegmentedMIME, JoinsWithinJoinsStopAfterAFewLevelsAndKeepTheJoinedMessage)
{
    // Every level copies what is left: past the limit the joined message is the result.
    const struct {
        int levels;
        bool decoded;
    } kCases[] = {{SegmentedDecoder::kMaxJoins, true}, {SegmentedDecoder::kMaxJoins + 1, false}, {5000, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.levels);
        // A fresh "out" folder per case keeps the listing below to this case's output.
        fs::remove_all("out");
        fs::create_directory("out");
        fs::current_path("out");
        Capture capture;
        decode(fragmentsWithin(c.levels), &capture);
        std::vector<std::string> written;
        for (const auto& entry : fs::directory_iterator("."))
            written.push_back(entry.path().filename().string());
        // The working directory is restored before the ASSERT below can return, so later cases
        // still start from the test directory.
        fs::current_path("..");
        if (c.decoded) {
            EXPECT_EQ(written, std::vector<std::string>{"leaf.bin"});
            EXPECT_TRUE(capture.warnings.empty());
            continue;
        }
        // The joined messages around it were decoded, and went.
        EXPECT_EQ(written, std::vector<std::string>{"deep-8.mim"});
        ASSERT_EQ(capture.warnings.size(), 1u);
        EXPECT_NE(capture.warnings[0].find("\"deep-8.mim\" holds split posts nested too deeply"), std::string::npos)
            << capture.warnings[0];
    }
}

TEST_F(SegmentedMIME, NestingCountsThroughTheJoinedMessage)
{
    // Multiparts around a fragment and inside its joined message add up to the one limit. Their
    // boundaries differ: a delimiter of a multipart around the fragment would end it.
    const std::string fragment = "Content-Type: message/partial; id=\"nest\"; number=1; total=1\r\n\r\n";
    const std::string leaf = "Content-Type: application/octet-stream; name=leaf.bin\r\n\r\nleaf\r\n";
    const std::string head = "From: a@example.org\r\nMIME-Version: 1.0\r\nSubject: nest\r\n";
    // 20 outer and 100 inner multiparts decode down to the leaf, but 150 and 100 do not, so the
    // combined limit lies between 120 and 250 levels.
    decode(head + multipartsAround(20, fragment + multipartsAround(100, leaf, "inner")));
    EXPECT_TRUE(fs::exists("leaf.bin"));
    fs::remove("leaf.bin");

    decode(head + multipartsAround(150, fragment + multipartsAround(100, leaf, "inner")));
    EXPECT_FALSE(fs::exists("leaf.bin"));
    EXPECT_TRUE(fs::exists("nest.mim"));
}

} // namespace
