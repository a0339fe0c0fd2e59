// Messages split into "message/partial" mails, joined over several runs.
#include "Decoder.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class SegmentedMIME : public test::TestDirectory {
protected:
    static std::string fragment(const std::string& id, int number, const std::string& body)
    {
        return "From: sender@example.org\r\nTo: you@example.org\r\nDate: Fri, 7 Jun 2024 12:00:00 +0000\r\n"
               "Subject: Big thing (" + std::to_string(number) + "/2)\r\nMIME-Version: 1.0\r\n"
               "Content-Type: message/partial; number=" + std::to_string(number) + "; total=2;\r\n\tid=\"" + id +
               "\"\r\n\r\n" + body;
    }

    static void decode(const std::string& text)
    {
        Decoder parent(std::string{});
        test::DribbleBuf input(text, 40);
        Decoder detector(parent, &input, 0);
        detector.decode();
    }
};

const char* const kEnclosed = "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\nSubject: the inner subject\r\n"
                              "X-Mailer: mailer 1.0\r\nContent-ID: <part@example.org>\r\n\r\nfirst half, ";

TEST_F(SegmentedMIME, FragmentsInReverseOrderJoinIntoTheMessage)
{
    decode(fragment("id-1@example.org", 2, "second half\r\n"));
    EXPECT_EQ(read("id-1@example.org.parts/index"), "id-1@example.org.mim\r\n2\r\n0\r\n1\r\n");
    EXPECT_TRUE(fs::exists("id-1@example.org.parts/part 2"));

    decode(fragment("id-1@example.org", 1, kEnclosed));
    EXPECT_FALSE(fs::exists("id-1@example.org.parts"));
    // A plain text without a name writes nothing: the joined message itself is the result.
    const std::string joined = read("id-1@example.org.mim");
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
    EXPECT_EQ(read("whole.bin"), "first, second");
    EXPECT_FALSE(fs::exists("att.mim"));
}

TEST_F(SegmentedMIME, TheIdentityOnlyNamesFilesInsideTheOutputDirectory)
{
    decode(fragment("../../x", 2, "second"));
    EXPECT_TRUE(fs::exists("..-..-x.parts/index"));
    decode(fragment("a/b@c", 2, "second"));
    EXPECT_TRUE(fs::exists("a-b@c.parts/index"));
}

TEST_F(SegmentedMIME, AFragmentWithoutIdOrNumberIsRefused)
{
    std::string noId = fragment("x", 1, "body");
    noId.replace(noId.find("id=\"x\""), 6, "");
    std::string noNumber = fragment("y", 1, "body");
    noNumber.replace(noNumber.find("number=1;"), 9, "");
    for (const std::string* text : {&noId, &noNumber}) {
        EXPECT_THROW(decode(*text), Vek::InternalError);
        EXPECT_TRUE(fs::is_empty("."));
    }
}

} // namespace
