// Format detection: what happens before and after the recognition tests.
#include "Decoder.h"
#include "StringTable.h"
#include "TestStreams.h"
#include "VekError.h"
#include "Vekrewindstreambuf.h"
#include "yEncstreambuf.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <typeinfo>
#include <sstream>
#include <unistd.h>

namespace {

void decodeText(const std::string& text)
{
    // Declared before the detector, so it is destroyed after it.
    Decoder parent(std::string{});
    test::DribbleBuf input(text);
    Decoder detector(parent, &input, 0);
    detector.decode();
}

TEST(Decoder, BlankInputIsNoError)
{
    // The third string mixes CR, LF, tab, vertical tab and form feed; none of these inputs may
    // raise an error.
    for (const char* text : {"", " ", "\r\n\r\n\t \v\f\n"}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_NO_THROW(decodeText(text));
    }
}

TEST(Decoder, UnknownFormatReadsInBothLanguages)
{
    try {
        // The first bytes lie above 127, and such a byte in the first block of text makes an input
        // unknown, as a test below also checks.
        decodeText("\x81\x02\x03 nothing known");
        FAIL() << "no error";
    } catch (const Vek::InternalError& error) {
        EXPECT_EQ(error.key(), "unknownformaterror");
        // The text carries the line that error.line() gives and the file name Decoder.cpp.
        EXPECT_EQ(error.what(), "Error at [line " + std::to_string(error.line()) + ", Decoder.cpp]: Unknown format");
        // The same error object is read again after the language changes, so its text must follow
        // the language in force when what() is called.
        setLanguage(Language::French);
        const std::string french = error.what();
        // English is restored before the check, so later tests read English whatever the check
        // finds.
        setLanguage(Language::English);
        EXPECT_EQ(french, "Erreur à [ligne " + std::to_string(error.line()) + ", Decoder.cpp]: Format inconnu");
    }
}

} // namespace

#include "TestDirectory.h"

#include <filesystem>

namespace {

// Its tests list the current directory to see what the decodes wrote, so it must start empty and
// hold only this test's files.
class Detection : public test::TestDirectory {};

TEST_F(Detection, ChoosesByTheFirstLineAfterWhiteSpace)
{
    // Each row gives a text, the one file its decode must write or nullptr for none, and the
    // reason shown on failure.
    const struct {
        std::string text;
        const char* written; // nullptr: nothing written
        const char* why;
    } kCases[] = {
        {"\n\n   \t\r\nbegin 644 a.bin\n!80``\n`\nend\n", "a.bin", "blank lines before a UU begin line"},
        {"=ybegin line=128 size=1 name=y.bin\n*\n=yend\n", "y.bin", "yEnc"},
        {"begin 0644x b.bin\n!80``\n`\nend\n", nullptr, "a mode that is not all digits"},
        {"=ybegin size=\n", nullptr, "a 13-character yEnc line"},
        {"Just some 7-bit text\nwith two lines\n", nullptr, "plain text, in which nothing is found"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // No EXPECT_NO_THROW here: an exception reaches gtest and fails the test.
        if (c.written) {
            decodeText(c.text);
            EXPECT_TRUE(std::filesystem::exists(c.written));
        } else {
            // 7-bit text goes to the plain-text decoder, which finds nothing in these.
            EXPECT_NO_THROW(decodeText(c.text));
        }
    }
    // After every row only the two expected files may exist, so refused rows left nothing behind,
    // not even an empty file.
    for (const auto& entry : std::filesystem::directory_iterator("."))
        EXPECT_TRUE(entry.path().filename() == "a.bin" || entry.path().filename() == "y.bin") << entry.path();
}

// Each place asks the rows of the one table that apply there, in its order: in text yEnc comes
// before UU and BinHex, and under a numbered subject UU and BinHex blocks are segments.
TEST_F(Detection, EachPlaceAsksItsRowsInTableOrder)
{
    using Where = Decoder::Where;
    // 41 characters: a yEnc begin line that is also a UU body line by its length.
    const std::string yEncPart = "=ybegin part=1 line=128 size=1 name=a.bin\n=ypart begin=1 end=1\n*\n=yend\n";
    // A UU body line that is also a BinHex line: 45 bytes in 60 characters, ended by ":".
    const std::string both = "M" + std::string(59, 'A') + ":\n";
    const std::string binHex = "(This file must be converted with BinHex 4.0)\n:" + std::string(63, 'A') + "\n";
    // A begin line with mode 644, one body line, the empty line "`" and end.
    const std::string uu = "begin 644 u.bin\n!80``\n`\nend\n";
    // yEncPart gives the segmented yEnc decoder in all three places; "both" is a UU segment only
    // under a numbered subject, and in text, with no begin line, no row takes it; UU is not found
    // after decompression.
    const struct {
        std::string text;
        Where where;
        const char* decoder; // nullptr: no row accepts it
    } kCases[] = {
        {yEncPart, Where::Input, "SegmentedyEncDecoder"},
        {yEncPart, Where::Text, "SegmentedyEncDecoder"},
        {yEncPart, Where::NumberedText, "SegmentedyEncDecoder"},
        {both, Where::NumberedText, "SegmentedUUDecoder"},
        {both, Where::Text, nullptr},
        {binHex, Where::Input, "BinHexDecoder"},
        {binHex, Where::Text, "BinHexDecoder"},
        {binHex, Where::NumberedText, "SegmentedBinHexDecoder"},
        {uu, Where::Text, "UUDecoder"},
        {uu, Where::NumberedText, "SegmentedUUDecoder"},
        {uu, Where::Decompressed, nullptr},
        {"From: a@b\nSubject: x\n\nbody\n", Where::Text, nullptr},
    };
    Decoder parent(std::string{});
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text.substr(0, 20) + " in place " + std::to_string(static_cast<int>(c.where)));
        test::DribbleBuf source(c.text);
        // detect reads through this probe, and the same probe, not the raw source, goes to
        // decoderFor, so what detection read stays with the decoder's stream.
        Vek::rewindstreambuf probe(&source);
        // A row of the format table, or nullptr when no row for that place accepts the text.
        const Decoder::Format* format = Decoder::detect(probe, c.where);
        if (!c.decoder) {
            EXPECT_EQ(format, nullptr);
            continue;
        }
        // ASSERT stops the test here, so a null format is never dereferenced below.
        ASSERT_NE(format, nullptr);
        const std::unique_ptr<Decoder> decoder = Decoder::decoderFor(*format, parent, &probe, c.where, "x [1/2]");
        // typeid of a reference to a polymorphic object gives its dynamic class:
        // SegmentedUUDecoder has 18 characters, so its expected name is "18SegmentedUUDecoder".
        const Decoder& made = *decoder;
        // The mangled name of a class at namespace scope: its length, then the name.
        EXPECT_EQ(typeid(made).name(), std::to_string(std::string(c.decoder).size()) + c.decoder);
    }
}

TEST_F(Detection, TextWithAByteAbove127InItsFirstBlockIsUnknown)
{
    // The first text has byte 0xE9 before its first blank line; the second has 0xFF in a header
    // line.
    for (const char* text : {"Just some text\nwith caf\xe9 in it\n\nbody\n", "Subject: \xff\n"}) {
        SCOPED_TRACE(text);
        try {
            decodeText(text);
            FAIL() << "no error";
        } catch (const Vek::InternalError& error) {
            EXPECT_EQ(error.key(), "unknownformaterror");
        }
    }
    // Refused inputs write nothing, not even a partial file.
    EXPECT_TRUE(std::filesystem::is_empty("."));
}

} // namespace

namespace {

// Several objects in one input, as real encoders and newsreaders leave them.
class Objects : public test::TestDirectory {
protected:
    // Decodes the file at path as a top-level input, with a decoder made from the path alone.
    void decodeFile(const std::string& path)
    {
        Decoder decoder(path);
        decoder.decode();
    }
    static std::string fixture(const std::string& name) { return read(VELBRIN_FIXTURES "/multi/" + name); }
};

TEST_F(Objects, EveryObjectOfAnInputIsDecoded)
{
    // All 256 byte values twelve times: 3072 bytes, the size two.bin must have.
    std::string pattern;
    for (int i = 0; i < 12; ++i)
        for (int b = 0; b < 256; ++b)
            pattern += static_cast<char>(b);
    // Large enough to be read ahead on a thread, the detection's seeks back included.
    std::string large;
    // 5 << 20 is 5,242,880 bytes; i * 7 cut to a char repeats every 256 bytes, and i / 4099 shifts
    // that pattern by one every 4099 bytes.
    for (int i = 0; i < (5 << 20); ++i)
        large += static_cast<char>(i * 7 + i / 4099);
    std::ostringstream encoded;
    encoded << "=ybegin line=128 size=" << large.size() << " name=large.bin\r\n";
    {
        // The encoder writes into encoded's buffer after the =ybegin line; its scope ends before
        // =yend is written, so its destruction comes first.
        yEncstreambuf encoder(encoded.rdbuf());
        encoder.sputn(large.data(), static_cast<std::streamsize>(large.size()));
    }
    encoded << "\r\n=yend size=" << large.size() << "\r\n";
    const struct {
        std::string input;
        std::map<std::string, std::string> files; // name -> bytes; "" for the joined yEnc post
        const char* why;
    } kCases[] = {
        {encoded.str() + fixture("uu-yenc.txt") + fixture("two-uu.uue"),
         {{"large.bin", large}, {"uu.txt", "yEnc after UU\n"}, {"y.txt", "yEnc after UU\n"}, {"two.bin", pattern}},
         "a large yEnc file, then more"},
        {fixture("two-uu.uue"), {{"one.txt", "first file\n"}, {"two.bin", pattern}}, "two uuencode outputs"},
        {fixture("three.hqx"), {{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}, {"c.txt", "gamma\n"}}, "three BinHex files"},
        {fixture("uu-yenc.txt"), {{"uu.txt", "yEnc after UU\n"}, {"y.txt", "yEnc after UU\n"}}, "yEnc after UU"},
        {fixture("post.ync"), {{"split.bin", ""}}, "a whole multi-part yEnc post"},
        {fixture("two-uu.uue") + std::string(3000, '\0') + "\n", {{"one.txt", "first file\n"}, {"two.bin", pattern}},
         "NUL padding at the end"},
        {read(VELBRIN_FIXTURES "/corpus/case-030-tar-gnu-ustar/pkg-ustar.tar") + fixture("uu-yenc.txt"),
         {{"uu.txt", "yEnc after UU\n"}}, "a TAR padded to its record size, then more"},
        {fixture("two-uu.uue") + "-- \nA signature, caf\xe9 and all\n", {{"two.bin", pattern}},
         "text after the objects, 8-bit or not, is no error"},
    };
    // Each case decodes inside a fresh out directory and reads its input from the level above, so
    // only this case's outputs are there.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        std::filesystem::create_directory("out");
        write("input", c.input);
        ASSERT_EQ(::chdir("out"), 0);
        EXPECT_NO_THROW(decodeFile("../input"));
        for (const auto& [name, bytes] : c.files) {
            EXPECT_TRUE(std::filesystem::exists(name)) << name;
            if (!bytes.empty()) {
                EXPECT_EQ(read(name), bytes) << name;
            }
        }
        // split.bin has no expected bytes, so its size is checked instead.
        if (c.files.contains("split.bin")) {
            EXPECT_EQ(std::filesystem::file_size("split.bin"), 12000u);
        }
        // Back up before removal, so the next case makes out anew.
        ASSERT_EQ(::chdir(".."), 0);
        std::filesystem::remove_all("out");
    }
}

TEST_F(Objects, AnErrorInALaterObjectKeepsWhatCameBefore)
{
    write("input", fixture("two-uu.uue") + "=ybegin part=0 total=1 line=128 size=5 name=x.bin\n=ypart begin=1 end=5\n"
                                           "*****\n=yend size=5 part=0\n");
    try {
        decodeFile("input");
        FAIL() << "no error";
    } catch (const Vek::InternalError& error) {
        EXPECT_EQ(error.key(), "badsegmentnumbererror");
    }
    EXPECT_EQ(read("one.txt"), "first file\n");
    EXPECT_EQ(std::filesystem::file_size("two.bin"), 3072u);
}

} // namespace
