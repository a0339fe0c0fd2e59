// UU files: recognition, names, damaged bodies and where the decoder leaves the input.
#include "Decoder.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "TestWarnings.h"
#include "UUDecoder.h"
#include "UUstreambuf.h"
#include "VekError.h"
#include "Vekrewindstreambuf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

// "hello world" as sharutils writes it.
const std::string kBody = ",:&5L;&\\@=V]R;&0*\n`\nend\n";

// Wraps the text in a rewindstreambuf so that UUDecoder::test can read ahead and then go back;
// only its verdict is returned, not where the input was left.
bool isUU(const std::string& text)
{
    test::DribbleBuf input(text);
    Vek::rewindstreambuf rewind(&input);
    return UUDecoder::test(rewind);
}

TEST(UUDecoderTest, Recognition)
{
    // A length character 'M' followed by 60 characters has the shape of a full UU line: 45 bytes
    // in groups of 3 make 15 groups of 4 characters, so 60 characters.
    const std::string line60 = "M" + std::string(60, 'A');
    std::string junk;
    // The loop runs kJunkRun + 1 times, one line more than the junk run allows, so a data line
    // placed after it lies just past the lookahead (the "data beyond the lookahead" case).
    for (int i = 0; i <= UUstreambuf::kJunkRun; ++i)
        junk += "some text\n";
    const struct {
        std::string text;
        bool uu;
        const char* why;
    } kCases[] = {
        {"begin 644 a.txt\n" + line60 + "\n", true, "a full line"},
        {"begin 644 a.txt\r\n" + kBody, true, "CR LF"},
        {"begin 0644x a.txt\n" + line60 + "\n", false, "mode not all digits"},
        {"begin 644\n" + line60 + "\n", false, "no name"},
        {"Begin 644 a.txt\n" + line60 + "\n", false, "the keyword is case sensitive"},
        {"begin 644 a.txt\n", true, "a file mode needs nothing after it: the decoder reports the loss"},
        {"begin 644 a.txt\nsome text\n", true, "the same with text after it"},
        // Other numbers are taken only with data a few lines on.
        {"begin 100644 a.txt\n" + line60 + "A\n", true, "a checksum character"},
        {"begin 100644 a.txt\nM\n", true, "a line of zero bytes stripped"},
        {"begin 100644 a.txt\n(junk)\n\n" + line60 + "\n", true, "junk and empty lines before the data"},
        {"begin 100644 a.txt\n\nend\n", true, "an empty file whose length-0 line was stripped"},
        {"begin 100644 a.txt\n" + junk + line60 + "\n", false, "data beyond the lookahead"},
        {"begin 100644 a.txt\nsome text\n", false, "text only"},
        {"begin 100644 a.txt\nbegin 644 b.txt\n" + line60 + "\n", false, "another begin line first"},
        {"begin-base64 644 a.txt\nQUJD\n====\n", true, "uuencode -m"},
        {"begin-base64 100644 a.txt\n\n====\n", true, "uuencode -m of an empty file"},
        {"begin-base64 100644 a.txt\nnot Base64!\n", false, "uuencode -m with text only"},
        {"begin-base6 644 a.txt\nQUJD\n====\n", false, "another keyword"},
    };
    // Each case runs under its reason, so a failure names the input that broke rather than only
    // the two booleans.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isUU(c.text), c.uu);
    }
}

// Adds to TestDirectory two ways of decoding one input. The read and write calls below act on that
// directory, and file names are checked relative to it.
class UUDecoding : public test::TestDirectory {
protected:
    // Decodes text as an input of its own; returns what is left of the input after the decoder.
    std::string decode(const std::string& text)
    {
        // The parent, built from an empty string, is the owner that the inner Decoder works under.
        // With the detector in between, anything after a UU object is decoded too, and readAll
        // shows only what nothing took.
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
        // The UUDecoder is a temporary, so it is destroyed at the end of this statement, before
        // readAll looks at what is left of the input.
        UUDecoder(parent, &input, 0).decode();
        return test::readAll(input);
    }
};

TEST_F(UUDecoding, DecodesAndStopsAfterTheEndLine)
{
    // kBody ends in "`\nend\n", and the expected rest starts with "\n". So the decoder takes the
    // end keyword but leaves its line end, and the trailing text, for whatever reads next.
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
    // Slashes and the characters '?' and ':' each become '-', and a bare ".." becomes "._". Every
    // name therefore lands as a single file inside the test directory.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        decode(std::string("begin 644 ") + c.name + "\n" + kBody);
        EXPECT_EQ(read(c.written), "hello world\n");
    }
    // The first name climbs two levels. This checks that no file named x appeared in /tmp through
    // it.
    EXPECT_FALSE(std::filesystem::exists("/tmp/x"));
}

TEST_F(UUDecoding, AnExistingNameIsNotOverwritten)
{
    // A file already holds the name, so the decoder must pick another one.
    write("hello.txt", "keep me");
    decode("begin 644 hello.txt\n" + kBody);
    EXPECT_EQ(read("hello.txt"), "keep me");
    // The new name puts "-1" between the stem and the extension.
    EXPECT_EQ(read("hello-1.txt"), "hello world\n");
}

TEST_F(UUDecoding, DamageCostsAWarningNamingTheFileAndKeepsEveryOtherByte)
{
    // '!' has the UU value 1, so each group "!!!!" is the bits 000001 four times: 00000100
    // 00010000 01000001, which is 0x04 0x10 0x41. A full line is 15 such groups, which makes
    // bytes45.
    const std::string full = "M" + std::string(60, '!');
    std::string bytes45;
    for (int i = 0; i < 15; ++i)
        bytes45 += "\x04\x10\x41";
    // This is the warning for data that the input cuts off. Cases four and five expect it when the
    // last line ends without a line end or holds a character with no UU value, and no other
    // warning is given for it.
    const std::string incomplete = "Warning: \"damaged.bin\" is incomplete: the input ends before the end of its data";
    const struct {
        std::string body;
        bool written;
        std::string content;
        std::vector<std::string> warnings;
    } kCases[] = {
        {full + "\nsome text\n" + full + "\n`\nend\n",
         true,
         bytes45 + bytes45,
         {"Warning: \"damaged.bin\": 1 damaged UU lines were skipped"}},
        {full + "\nN" + std::string(60, '!') + "\n(more)\n" + full + "\n`\nend\n",
         true,
         bytes45 + bytes45,
         {"Warning: \"damaged.bin\": 2 damaged UU lines were skipped"}},
        {full + "\n`\n", true, bytes45, {}},
        {full + "\nM!!!!", true, bytes45, {incomplete}},
        {full + "\n#\x01!!!\n", true, bytes45, {incomplete}},
        {"The attachment was removed.\n",
         false,
         "",
         {"Warning: nothing decodable follows the begin line of \"damaged.bin\": no file was written"}},
        {"", false, "", {"Warning: nothing decodable follows the begin line of \"damaged.bin\": no file was written"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        // Removing the file first makes exists() report only what this case wrote. The first two
        // cases keep both full lines and count one, then two, skipped lines. A line of length 47
        // ('N') counts as damaged like plain text does.
        std::filesystem::remove("damaged.bin");
        Decoder parent(std::string{});
        test::Warnings warnings;
        // Warnings reach the test through the parent's interface, and texts keeps them in the
        // order they came.
        parent.interface = &warnings;
        test::DribbleBuf input("begin 644 damaged.bin\n" + c.body);
        Decoder(parent, &input, 0).decode();
        // The last two cases have no data after the begin line, so no file may exist. Only a
        // single warning is given, whether text follows or the input is empty.
        ASSERT_EQ(std::filesystem::exists("damaged.bin"), c.written);
        if (c.written) {
            EXPECT_EQ(read("damaged.bin"), c.content);
        }
        EXPECT_EQ(warnings.texts, c.warnings);
    }
}

TEST_F(UUDecoding, BeginBase64IsDecodedUpToItsEndLine)
{
    // The "====" line ends the Base64 object, and everything after it, here "after\n", is left in
    // the input.
    EXPECT_EQ(decodeOne("begin-base64 644 b.txt\naGVsbG8g\nd29ybGQK\n====\nafter\n"), "after\n");
    EXPECT_EQ(read("b.txt"), "hello world\n");
    Decoder parent(std::string{});
    test::Warnings warnings;
    parent.interface = &warnings;
    // A junk line between Base64 lines is counted as a damaged line, and with no "====" line the
    // file is also incomplete. Both warnings come, in that order, and the two good lines are still
    // written.
    test::DribbleBuf input("begin-base64 644 c.txt\naGVsbG8g\n(junk)\nd29ybGQK\n");
    Decoder(parent, &input, 0).decode();
    EXPECT_EQ(read("c.txt"), "hello world\n");
    EXPECT_EQ(warnings.texts, (std::vector<std::string>{
                                  "Warning: \"c.txt\": 1 damaged UU lines were skipped",
                                  "Warning: \"c.txt\" is incomplete: the input ends before the end of its data"}));
}

TEST_F(UUDecoding, AFileAfterADamagedBlockComesOutExactWhereverTheWindowsCutIt)
{
    const std::string full = "M" + std::string(60, '!');
    std::string bytes45;
    for (int i = 0; i < 15; ++i)
        bytes45 += "\x04\x10\x41";
    const std::string uu = "begin 644 second.bin\n" + kBody;
    const std::string base64 = "begin-base64 644 second.bin\naGVsbG8g\nd29ybGQK\n====\n";
    // Every case with this warning has a first object with no end of its own, cut short by the
    // next begin line.
    const std::string cut = "Warning: \"first.bin\" is incomplete: the input ends before the end of its data";
    // Text after an object is read as the text of a damaged mail, which keeps its files in a folder.
    const std::string folder = "MIME Attachments/";
    const struct {
        std::string text;
        // When the optional is empty, the case expects that first.bin was never created.
        std::optional<std::string> first; // none: no file
        std::string second;               // where the second file goes
        std::vector<std::string> warnings;
    } kCases[] = {
        {"begin 644 first.bin\n" + full + "\n" + uu, bytes45, "", {cut}},
        {"begin 644 first.bin\n" + full + "\n(junk)\n\n" + uu, bytes45, folder, {cut}},
        {"begin 644 first.bin\n" + full + "\n" + base64, bytes45, "", {cut}},
        {"begin-base64 644 first.bin\naGVsbG8g\n" + uu, "hello ", "", {cut}},
        {"begin-base64 644 first.bin\naGVsbG8g\n(junk)\n" + base64, "hello ", folder, {cut}},
        // A line of Base64 may start with "begin".
        {"begin-base64 644 first.bin\nbeginAAA\n====\n" + uu, std::string("m\xe8\"\x9c\0\0", 6), "", {}},
        {"begin 644 first.bin\nThe attachment was removed.\nSorry.\n" + uu,
         std::nullopt,
         folder,
         {"Warning: nothing decodable follows the begin line of \"first.bin\": no file was written"}},
    };
    // Each window size cuts the text at other places, so a begin line, a "====" line or a junk
    // line is split across reads in every way. Step 64 holds most lines whole.
    for (const std::size_t step : {1u, 2u, 3u, 5u, 7u, 11u, 64u}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.text + ", step " + std::to_string(step));
            std::filesystem::remove("first.bin");
            std::filesystem::remove("second.bin");
            // The folder is removed together with its contents, so a second.bin left by an earlier
            // case cannot pass the check at the end.
            std::filesystem::remove_all(folder);
            Decoder parent(std::string{});
            test::Warnings warnings;
            parent.interface = &warnings;
            test::DribbleBuf input(c.text, step);
            Decoder(parent, &input, 0).decode();
            ASSERT_EQ(std::filesystem::exists("first.bin"), c.first.has_value());
            if (c.first) {
                EXPECT_EQ(read("first.bin"), *c.first);
            }
            // The second file must come out whole every time. Where it goes tells whether the text
            // between the objects was taken as mail text: it goes into the folder only when junk
            // or text lay between them.
            EXPECT_EQ(read(c.second + "second.bin"), "hello world\n");
            EXPECT_EQ(warnings.texts, c.warnings);
        }
    }
}

TEST_F(UUDecoding, TextAfterABeginLineWithoutDataReachesThePageWhereverTheWindowsCutIt)
{
    const std::string uu = VELBRIN_FIXTURES "/uu/";
    const std::string mail = read(uu + "mail-lost.eml");
    for (const std::size_t step : {1u, 2u, 3u, 7u, 64u}) {
        SCOPED_TRACE(step);
        std::filesystem::remove_all("one removed");
        Decoder parent(std::string{});
        // With fancyMIME set, the test expects the mail's output under "one removed", as data.bin
        // and an index.htm page.
        parent.context.fancyMIME = true;
        test::Warnings warnings;
        parent.interface = &warnings;
        test::DribbleBuf input(mail, step);
        Decoder(parent, &input, 0).decode();
        EXPECT_EQ(warnings.texts, std::vector<std::string>{"Warning: nothing decodable follows the begin line of "
                                                           "\"lost.bin\": no file was written"});
        // The attachment that decodes must match the fixture byte for byte, even though an empty
        // UU object comes before it in the mail.
        EXPECT_EQ(read("one removed/data.bin"), read(uu + "data.bin"));
        const std::string page = read("one removed/index.htm");
        // The lines after the data-less begin line must appear on the page, with CR LF line ends.
        // That means none of them was swallowed by the UU decoder at any window size.
        EXPECT_NE(page.find("The attachment was removed by the list server.\r\nSorry.\r\n"), std::string::npos)
            << page;
    }
}

TEST_F(UUDecoding, AnOutputPathThroughASymbolicLinkIsRefused)
{
    // The link points at a path that does not exist, so only the link itself holds the name in the
    // directory.
    std::filesystem::create_symlink("/tmp/velbrin-link-target-never", "link.bin");
    decode("begin 644 link.bin\n" + kBody);
    // The dangling link holds the name: the file goes beside it.
    EXPECT_EQ(read("link-1.bin"), "hello world\n");
    // Nothing may be created at the link's target; the write must not follow the link.
    EXPECT_FALSE(std::filesystem::exists("/tmp/velbrin-link-target-never"));
}

} // namespace
