// The words that tell split posts of one name apart.
#include "SegmentIdentity.h"

#include <gtest/gtest.h>

namespace {

TEST(SegmentIdentity, WordsDifferOnlyInAKeyOfBoth)
{
    const struct {
        const char* stored;
        const char* part;
        bool differ;
        const char* merged; // the stored words after the part's are added
    } kCases[] = {
        {"size=3000 total=3", "size=3000 total=3", false, "size=3000 total=3"},
        {"size=3000", "size=3000 total=3", false, "size=3000 total=3"},
        {"total=3 size=3000", "size=3000", false, "total=3 size=3000"},
        {"size=3000 total=3", "size=3001 total=3", true, "size=3000 total=3"},
        {"", "id=0a1b2c3d-5", false, "id=0a1b2c3d-5"},
        {"total=3", "size=10", false, "size=10 total=3"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.stored) + " | " + c.part);
        EXPECT_EQ(SegmentIdentity::differ(c.stored, c.part), c.differ);
        EXPECT_EQ(SegmentIdentity::differ(c.part, c.stored), c.differ);
        std::string words = c.stored;
        const bool added = SegmentIdentity::merge(words, c.part);
        EXPECT_EQ(added, words != c.stored);
        EXPECT_EQ(words, c.merged);
    }
}

TEST(SegmentIdentity, ASecondPostsFolderKeepsItsMarkWhateverTheName)
{
    EXPECT_EQ(SegmentIdentity::folderName("post.bin", "size=5"), "post.bin [de930e5e].parts");
    // A long name is cut (never inside a UTF-8 sequence) so that the mark stays.
    const std::string name = std::string(59, 'x') + "\xc3\xa9" + std::string(40, 'y');
    const std::string folder = SegmentIdentity::folderName(name, "size=5");
    EXPECT_EQ(folder, std::string(59, 'x') + " [de930e5e].parts");
}

} // namespace
