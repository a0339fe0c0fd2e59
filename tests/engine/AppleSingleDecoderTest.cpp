// AppleSingle files: recognition, the data file and its companion, names and dates.
#include "AppleSingleDecoder.h"
#include "Decoder.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "VekTime.h"
#include "Vekrewindstreambuf.h"
#include "support/TestAppleFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

using test::appleEntries;
using test::appleFile;
using test::be32;

// AppleSingleDecoder::test takes a Vek::rewindstreambuf, so the bytes are wrapped twice: first in
// a DribbleBuf, then in a rewindable stream over it. The result says whether the start of the
// input is taken for AppleSingle.
bool isAppleSingle(const std::string& bytes)
{
    test::DribbleBuf input(bytes);
    Vek::rewindstreambuf rewind(&input);
    return AppleSingleDecoder::test(rewind);
}

TEST(AppleSingleDecoderTest, Recognition)
{
    // Only the four bytes that the later tests pass first to appleFile, 0x00051600, are
    // recognised, with or without bytes after them. Three bytes are too few, and a different first
    // or last byte is refused.
    const struct {
        std::string bytes;
        bool recognised;
    } kCases[] = {
        {std::string("\x00\x05\x16\x00", 4), true},  {std::string("\x00\x05\x16\x00\x00\x02\x00\x00", 8), true},
        {std::string("\x00\x05\x16\x07", 4), false}, {std::string("\x00\x05\x16", 3), false},
        {std::string("\x01\x05\x16\x00", 4), false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(isAppleSingle(c.bytes), c.recognised);
    }
}

class AppleSingleDecoding : public test::TestDirectory {
protected:
    // Decoding goes through the general Decoder, so the format has to be found by detection rather
    // than by calling AppleSingleDecoder directly. inputName is set on the parent's context before
    // the child Decoder is made from it, and the default empty string is the case of no input
    // name.
    void decode(const std::string& bytes, const std::string& inputName = "")
    {
        Decoder parent(std::string{});
        parent.context.inputName = inputName;
        test::DribbleBuf input(bytes);
        Decoder(parent, &input, 0).decode();
    }
};

TEST_F(AppleSingleDecoding, GivesTheDataFileAndItsCompanion)
{
    const std::string fixtures = VELBRIN_FIXTURES;
    const std::string bytes = read(fixtures + "/corpus/case-015-applesingle/photo.as");
    decode(bytes);
    const auto original = appleEntries(bytes);
    // The data file holds exactly entry 1 of the input, while entries 2 and 9 move unchanged into
    // the companion, whose name is the data file's with "._" in front.
    EXPECT_EQ(read("Photo.jpg"), original.at(1));
    const auto companion = appleEntries(read("._Photo.jpg"));
    EXPECT_EQ(companion.at(2), original.at(2));
    EXPECT_EQ(companion.at(9), original.at(9));
    struct stat info {};
    ASSERT_EQ(::stat("Photo.jpg", &info), 0);
    const std::string dates = original.at(8);
    // Bytes 4 to 7 of entry 8 are read big-endian and cast to signed 32 bits. The file's
    // modification time must equal them once converted by fromSeconds with the same second
    // argument.
    const auto modified = static_cast<std::int32_t>(
        static_cast<unsigned char>(dates[4]) << 24 | static_cast<unsigned char>(dates[5]) << 16 |
        static_cast<unsigned char>(dates[6]) << 8 | static_cast<unsigned char>(dates[7]));
    EXPECT_EQ(Vek::Time::fromTimespec(info.st_mtim), Vek::Time::fromSeconds(modified, 2000));
}

TEST_F(AppleSingleDecoding, WithoutARealNameTheInputNamesIt)
{
    const std::string bytes = appleFile(0x00051600, {{9, "TEXTttxt"}, {1, "data"}});
    decode(bytes, "report.as");
    // The input name without its extension names the data file, and with "._" in front it names
    // the companion.
    EXPECT_EQ(read("report"), "data");
    EXPECT_EQ(appleEntries(read("._report")).at(9).substr(0, 8), "TEXTttxt");
    // The same bytes again, this time with no input name, must give a data file called Untitled.
    decode(bytes);
    EXPECT_EQ(read("Untitled"), "data");
}

TEST_F(AppleSingleDecoding, NoDataForkGivesAnEmptyDataFile)
{
    decode(appleFile(0x00051600, {{3, "Only/Metadata"}, {2, "rsrc"}}));
    // With no entry 1 the data file is still made, empty. The slash in the real name is written as
    // a hyphen.
    EXPECT_TRUE(std::filesystem::exists("Only-Metadata"));
    EXPECT_EQ(read("Only-Metadata"), "");
    EXPECT_EQ(appleEntries(read("._Only-Metadata")).at(2), "rsrc");
}

TEST_F(AppleSingleDecoding, ForksBeforeTheNameEndUnderTheName)
{
    // The data fork is written under a stand-in name until the real name comes, which was
    // taken meanwhile only by this decoder's own reservation.
    decode(appleFile(0x00051600, {{1, "data"}, {2, "rsrc"}, {3, "Late Name"}}), "late.as");
    EXPECT_EQ(read("Late Name"), "data");
    EXPECT_EQ(appleEntries(read("._Late Name")).at(2), "rsrc");
    // The files written under the input name before the real name arrived must be gone, not left
    // beside the ones under the real name.
    EXPECT_FALSE(std::filesystem::exists("late"));
    EXPECT_FALSE(std::filesystem::exists("._late"));
}

} // namespace
