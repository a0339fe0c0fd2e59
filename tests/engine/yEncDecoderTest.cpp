// Single-part yEnc posts: recognition, names, sizes and the end line.
#include "Decoder.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "TestWarnings.h"
#include "Vekrewindstreambuf.h"
#include "yEncDecoder.h"
#include "yEncstreambuf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

// The scope ends the encoder before out.str() is taken, so everything written is in the returned
// text.
std::string encode(const std::string& data)
{
    std::stringstream out;
    {
        yEncstreambuf encoder(out.rdbuf());
        encoder.sputn(data.data(), static_cast<std::streamsize>(data.size()));
    }
    return out.str();
}

bool isSinglePart(const std::string& text)
{
    // The rewindstreambuf lets yEncDecoder::test look at the begin line and go back.
    test::DribbleBuf input(text);
    Vek::rewindstreambuf rewind(&input);
    return yEncDecoder::test(rewind);
}

TEST(yEncDecoderTest, Recognition)
{
    const struct {
        std::string text;
        bool single;
        const char* why;
    } kCases[] = {
        {"=ybegin line=128 size=5 name=a.txt\n", true, "a begin line"},
        {"=ybegin line=128 size=5 part=1 name=a.txt\n", false, "part= makes it multi-part"},
        {"=ybegin size=\n", false, "13 characters"},
        {"=ybegin size=5\n", true, "14 characters"},
        {"=ybeginsize=555 name=x\n", false, "no space after =ybegin"},
        {"=ybegin size=5 name=" + std::string(100000, 'n') + "part=1\n", false, "part= far along a long line"},
        {"=ybegin size=5 name=" + std::string(100000, 'n') + "\npart=1\n", true, "part= on the next line"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isSinglePart(c.text), c.single);
    }
}

class yEncDecoding : public test::TestDirectory {
protected:
    std::string decode(const std::string& text)
    {
        Decoder parent(std::string{});
        test::DribbleBuf input(text);
        Decoder detector(parent, &input, 0);
        detector.decode();
        return test::readAll(input);
    }
    // The same through the yEnc decoder alone, which stops after its object.
    std::string decodeOne(const std::string& text)
    {
        Decoder parent(std::string{});
        test::DribbleBuf input(text);
        yEncDecoder(parent, &input, 0).decode();
        return test::readAll(input);
    }
};

TEST_F(yEncDecoding, DecodesTheDeclaredBytesAndConsumesTheEndLine)
{
    std::string data;
    // Values 256 to 299 wrap around as char, so every byte value appears and some appear twice.
    for (int i = 0; i < 300; ++i)
        data += static_cast<char>(i);
    const std::string rest = decodeOne("=ybegin line=128 size=300 name=my file.txt\r\n" + encode(data) +
                                    "\r\n=yend size=300 crc32=12345678\r\nafter");
    EXPECT_EQ(read("my file.txt"), data);
    // The end line is taken together with its line end; only "after" stays in the input.
    EXPECT_EQ(rest, "after");
}

TEST_F(yEncDecoding, SizesBoundTheBodyButNeverAllocate)
{
    // 4294967295 is 2^32 − 1. Like the 23-digit size, it must only bound the body: the three bytes
    // there are written, and nothing is sized to the number.
    decode("=ybegin line=128 size=4294967295 name=huge.bin\n" + encode("abc") + "\n");
    EXPECT_EQ(read("huge.bin"), "abc");
    decode("=ybegin line=128 size=99999999999999999999999 name=huger.bin\n" + encode("abc"));
    EXPECT_EQ(read("huger.bin"), "abc");
    decode("=ybegin line=128 name=nosize.bin\n" + encode("abc") + "\n=yend\n");
    // With no size key, nothing is decoded, and an empty file is still written.
    EXPECT_EQ(std::filesystem::file_size("nosize.bin"), 0u);
    decode("=ybegin line=128 size=2 name=short.bin\n" + encode("abcdef") + "\n=yend\n");
    // The body holds six bytes, but the size of 2 stops the decoding after two.
    EXPECT_EQ(read("short.bin"), "ab");
}

TEST_F(yEncDecoding, NamesStayInsideTheOutputDirectory)
{
    const struct {
        const char* name;
        const char* written;
    } kCases[] = {
        {"/etc/passwd", "-etc-passwd"},
        {"..", "._"},
        {"\"../../up.bin\"", "..-..-up.bin"},
        {"", "Untitled"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        decode(std::string("=ybegin line=128 size=1 name=") + c.name + "\n" + encode("z") + "\n=yend\n");
        // The quotes around a name are dropped before its slashes are replaced, and an empty name
        // becomes "Untitled".
        EXPECT_EQ(read(c.written), "z");
    }
}

} // namespace

namespace {

TEST_F(yEncDecoding, AnInputCutShortKeepsItsFileWithAWarning)
{
    const struct {
        std::string text;
        const char* warning;
        const char* why;
    } kCases[] = {
        {"=ybegin line=128 size=10 name=cut.bin\r\n" + encode("abcd") + "\r\n", "4 of 10 bytes", "body cut short"},
        {"=ybegin line=128 size=4 name=cut.bin\r\n" + encode("abcd") + "\r\n",
         "the input ends before the end of its data", "no end line"},
        {"=ybegin line=128 size=4 name=cut.bin\r\n" + encode("abcd") + "\r\n=ybegin line=128 size=1 name=n.bin\r\n" +
             encode("n") + "\r\n=yend size=1\r\n",
         "the input ends before the end of its data", "no end line before the next file, which stays whole"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove("cut.bin");
        Decoder parent(std::string{});
        test::Warnings warnings;
        parent.interface = &warnings;
        test::DribbleBuf input(c.text);
        Decoder(parent, &input, 0).decode();
        // All three cases keep the four bytes that arrived. In each, the only warning is the one
        // that says how the file fell short.
        EXPECT_EQ(read("cut.bin"), "abcd");
        ASSERT_EQ(warnings.texts.size(), 1u);
        EXPECT_EQ(warnings.texts[0], std::string("Warning: \"cut.bin\" is incomplete: ") + c.warning);
    }
    // In the third case, the next begin line ends cut.bin without an end line, and n.bin, which
    // follows it, is still decoded whole.
    EXPECT_EQ(read("n.bin"), "n");
}

TEST_F(yEncDecoding, ABodyShorterThanItsSizeStopsAtTheEndLine)
{
    const std::string rest =
        decodeOne("=ybegin line=128 size=100 name=short.bin\r\n" + encode("abc") + "\r\n=yend size=3 crc32=0\r\nafter");
    EXPECT_EQ(read("short.bin"), "abc");
    // The body ends before its declared 100 bytes. The end line stops it there and is consumed,
    // leaving "after".
    EXPECT_EQ(rest, "after");
    // An escaped byte at the start of a line is still data.
    decode("=ybegin line=128 size=2 name=escaped.bin\r\n=}\r\n=n\r\n=yend size=2\r\n");
    // Both body lines start with '=', yet neither is taken for a keyword line, since an escape
    // pair is read as data.
    EXPECT_EQ(read("escaped.bin"), "\x13\x04");
}

} // namespace
