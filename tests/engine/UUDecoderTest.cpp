// UU files: recognition, names, damaged bodies and where the decoder leaves the input.
#include "Decoder.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "TestWarnings.h"
#include "UUDecoder.h"
#include "VekError.h"
#include "Vekrewindstreambuf.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// "hello world" as sharutils writes it.
const std::string kBody = ",:&5L;&\\@=V]R;&0*\n`\nend\n";

bool isUU(const std::string& text)
{
    test::DribbleBuf input(text);
    Vek::rewindstreambuf rewind(&input);
    return UUDecoder::test(rewind);
}

TEST(UUDecoderTest, Recognition)
{
    const std::string line60 = "M" + std::string(60, 'A');
    const struct {
        std::string text;
        bool uu;
        const char* why;
    } kCases[] = {
        {"begin 644 a.txt\n" + line60 + "\n", true, "a full line"},
        {"begin 644 a.txt\r\n" + kBody, true, "CR LF"},
        {"begin 0644x a.txt\n" + line60 + "\n", false, "mode not all digits"},
        {"begin 644\n" + line60 + "\n", false, "no name"},
        {"begin 644 a.txt\n" + line60 + "A\n", false, "body line one character too long"},
        {"Begin 644 a.txt\n" + line60 + "\n", false, "the keyword is case sensitive"},
        {"begin 644 a.txt\n", false, "no body line"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isUU(c.text), c.uu);
    }
}

class UUDecoding : public test::TestDirectory {
protected:
    // Decodes text as an input of its own; returns what is left of the input after the decoder.
    std::string decode(const std::string& text)
    {
        Decoder parent(std::string{});
        test::DribbleBuf input(text);
        Decoder detector(parent, &input, 0);
        detector.decode();
        return test::readAll(input);
    }
    // The same through the UU decoder alone, which stops after its object.
    std::string decodeOne(const std::string& text)
    {
        Decoder parent(std::string{});
        test::DribbleBuf input(text);
        UUDecoder(parent, &input, 0).decode();
        return test::readAll(input);
    }
};

TEST_F(UUDecoding, DecodesAndStopsAfterTheEndLine)
{
    EXPECT_EQ(decodeOne("begin 644 hello.txt\n" + kBody + "trailing text\n"), "\ntrailing text\n");
    EXPECT_EQ(read("hello.txt"), "hello world\n");
}

TEST_F(UUDecoding, NamesStayInsideTheOutputDirectory)
{
    const struct {
        const char* name;
        const char* written;
    } kCases[] = {
        {"../../x", "..-..-x"},
        {"/etc/passwd", "-etc-passwd"},
        {"..", "._"},
        {"why?: because.txt", "why-- because.txt"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        decode(std::string("begin 644 ") + c.name + "\n" + kBody);
        EXPECT_EQ(read(c.written), "hello world\n");
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/x"));
}

TEST_F(UUDecoding, AnExistingNameIsNotOverwritten)
{
    write("hello.txt", "keep me");
    decode("begin 644 hello.txt\n" + kBody);
    EXPECT_EQ(read("hello.txt"), "keep me");
    EXPECT_EQ(read("hello-1.txt"), "hello world\n");
}

TEST_F(UUDecoding, DamagedBodiesRaiseTheirErrorAndKeepWhatWasWritten)
{
    const std::string full = "M" + std::string(60, '!');
    const struct {
        std::string body;
        const char* key;
        std::string text;
    } kCases[] = {
        {full + "\nN" + std::string(60, '!') + "\n", "badUUlinelengtherror", "Bad UU line length"},
        {full + "\n#\x01!!!\n", "invalidtext2binaryconversionerror", "Invalid text-to-binary conversion"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        std::filesystem::remove("damaged.bin");
        try {
            decode("begin 644 damaged.bin\n" + c.body);
            FAIL() << "no error";
        } catch (const Vek::InternalError& error) {
            EXPECT_EQ(error.key(), c.key);
            EXPECT_NE(std::string(error.what()).find("]: " + c.text), std::string::npos) << error.what();
        }
        ASSERT_TRUE(std::filesystem::exists("damaged.bin"));
        EXPECT_LE(std::filesystem::file_size("damaged.bin"), 45u);
    }
    // An input cut short is no error: the file keeps what came, and a warning says so.
    std::filesystem::remove("damaged.bin");
    Decoder parent(std::string{});
    test::Warnings warnings;
    parent.interface = &warnings;
    test::DribbleBuf input("begin 644 damaged.bin\n" + full + "\nM!!!!\n");
    Decoder(parent, &input, 0).decode();
    EXPECT_EQ(std::filesystem::file_size("damaged.bin"), 45u);
    EXPECT_EQ(warnings.texts, (std::vector<std::string>{"Warning: \"damaged.bin\" is incomplete: the input ends before "
                                                         "the end of its data"}));
}

TEST_F(UUDecoding, AnOutputPathThroughASymbolicLinkIsRefused)
{
    std::filesystem::create_symlink("/tmp/velbrin-link-target-never", "link.bin");
    decode("begin 644 link.bin\n" + kBody);
    // The dangling link holds the name: the file goes beside it.
    EXPECT_EQ(read("link-1.bin"), "hello world\n");
    EXPECT_FALSE(std::filesystem::exists("/tmp/velbrin-link-target-never"));
}

} // namespace
