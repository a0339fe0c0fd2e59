// AppleDouble header files: recognition, the companion, names, and a data file named by the caller.
#include "AppleDoubleDecoder.h"
#include "Decoder.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "Vekfilebuf.h"
#include "Vekrewindstreambuf.h"
#include "support/TestAppleFile.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using test::appleEntries;
using test::appleFile;

constexpr std::uint32_t kAppleDouble = 0x00051607;

// Feeds the bytes through a DribbleBuf wrapped in a rewindstreambuf, so test reads the header
// through that rewinding buffer rather than the raw input.
bool isAppleDouble(const std::string& bytes)
{
    test::DribbleBuf input(bytes);
    Vek::rewindstreambuf rewind(&input);
    return AppleDoubleDecoder::test(rewind);
}

// Only the full four-byte sequence is recognised; a changed last byte, a changed third byte or a
// stream cut to three bytes must each be rejected.
TEST(AppleDoubleDecoderTest, Recognition)
{
    const struct {
        std::string bytes;
        bool recognised;
    } kCases[] = {
        {std::string("\x00\x05\x16\x07", 4), true},
        {std::string("\x00\x05\x16\x00", 4), false},
        {std::string("\x00\x05\x16", 3), false},
        {std::string("\x00\x05\x17\x07", 4), false},
    };
    for (const auto& c : kCases) {
        // Prints the case bytes with any failure so the failing row can be told apart.
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(isAppleDouble(c.bytes), c.recognised);
    }
}

class AppleDoubleDecoding : public test::TestDirectory {
protected:
    // Decodes through the format detection, or with the decoder and a path chosen for it.
    void decode(const std::string& bytes, const std::string& inputName = "", const std::string& outputPath = "")
    {
        // The parent has an empty path and only carries the context whose inputName the child
        // decoder is given.
        Decoder parent(std::string{});
        parent.context.inputName = inputName;
        test::DribbleBuf input(bytes);
        // With no output path the generic Decoder detects the format itself; otherwise
        // AppleDoubleDecoder is used directly and must report the given path as decodedName.
        if (outputPath.empty()) {
            Decoder(parent, &input, 0).decode();
            return;
        }
        AppleDoubleDecoder decoder(parent, &input, 0);
        decoder.outputPath = outputPath;
        decoder.decode();
        EXPECT_EQ(decoder.decodedName, outputPath);
    }
};

TEST_F(AppleDoubleDecoding, GivesAnEmptyDataFileAndItsCompanion)
{
    const std::string bytes = read(std::string(VELBRIN_FIXTURES) + "/corpus/case-016-appledouble/._Preferences");
    decode(bytes, "._Preferences");
    const auto original = appleEntries(bytes);
    // The data file takes the input name without its "._" prefix and is empty, while the written
    // companion keeps entries 2 and 9 of the input.
    EXPECT_TRUE(std::filesystem::exists("Preferences"));
    EXPECT_EQ(read("Preferences"), "");
    const auto companion = appleEntries(read("._Preferences"));
    EXPECT_EQ(companion.at(2), original.at(2));
    EXPECT_EQ(companion.at(9), original.at(9));
}

TEST_F(AppleDoubleDecoding, NamesComeFromTheEntryOrTheInput)
{
    const std::string unnamed = appleFile(kAppleDouble, {{9, "TEXTttxt"}, {2, "rsrc"}});
    decode(unnamed, "._notes");
    EXPECT_EQ(appleEntries(read("._notes")).at(2), "rsrc");
    // Entry 3 supplies the name instead of the input, and the ':' in it becomes '-' in the written
    // file name.
    decode(appleFile(kAppleDouble, {{3, "a:b"}, {2, "rsrc"}}), "._notes");
    EXPECT_EQ(appleEntries(read("._a-b")).at(2), "rsrc");
    // A second file of the same name takes a free one.
    decode(unnamed, "._notes");
    // "._notes" already exists from the first decode, so the suffix -1 is added.
    EXPECT_EQ(appleEntries(read("._notes-1")).at(2), "rsrc");
}

TEST_F(AppleDoubleDecoding, ACallerNamedDataFileKeepsItsBytes)
{
    write("letter.txt", "the data part");
    // The caller's path wins over the name in entry 3, and the existing data file is not
    // overwritten.
    decode(appleFile(kAppleDouble, {{3, "Other Name"}, {9, "TEXTttxt"}, {2, "rsrc"}}), "", "letter.txt");
    EXPECT_EQ(read("letter.txt"), "the data part");
    EXPECT_EQ(appleEntries(read("._letter.txt")).at(2), "rsrc");
    EXPECT_FALSE(std::filesystem::exists("Other Name"));
}

TEST_F(AppleDoubleDecoding, NextToItsInputTheInputStaysWhole)
{
    const std::string bytes = appleFile(kAppleDouble, {{3, "Prefs"}, {9, "TEXTttxt"}, {2, std::string(5000, 'r')}});
    write("._Prefs", bytes);
    {
        // The block ends top's lifetime before the files are read back.
        Decoder top("._Prefs");
        top.context.inputName = "._Prefs";
        top.decode();
    }
    // Decoding next to the input leaves ._Prefs unchanged, so both the companion and the data file
    // take the -1 suffix.
    EXPECT_EQ(read("._Prefs"), bytes);
    EXPECT_EQ(appleEntries(read("._Prefs-1")).at(2), std::string(5000, 'r'));
    EXPECT_TRUE(std::filesystem::exists("Prefs-1"));
}

} // namespace
