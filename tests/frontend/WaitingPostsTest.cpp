// Split posts waiting for parts: the lines of stored parts, and stores read for a listing.
#include "WaitingPosts.h"

#include "StringTable.h"
#include "TestDirectory.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class WaitingPostsTest : public test::TestDirectory {
protected:
    void TearDown() override
    {
        setLanguage(Language::English);
        TestDirectory::TearDown();
    }

    // A store folder with an index as the decoders write it: name, total, one flag a line.
    static void makeStore(const std::string& folder, const std::string& name, int total, const std::string& flags)
    {
        fs::create_directories(folder);
        std::string index = name + "\r\n" + std::to_string(total) + "\r\n";
        for (char flag : flags)
            index += std::string(1, flag) + "\r\n";
        write(folder + "/index", index);
    }
};

TEST_F(WaitingPostsTest, AStoredPartSaysWhatIsStillMissing)
{
    using Stored = Coder::Interface::StoredPart;
    PartRanges many;
    for (std::uint32_t i = 0; i < 12; ++i)
        many.emplace_back(2 * i + 1, 2 * i + 1);
    const struct {
        Stored stored;
        const char* english;
        const char* french;
    } kCases[] = {
        {{"x.7z", "", {{2, 2}}, 5, {{1, 1}, {3, 5}}, 4, false}, "-> Stored part 2 of 5 of \"x.7z\"; missing: 1, 3-5",
         "-> Partie 2 sur 5 de «x.7z» enregistrée ; manquantes : 1, 3-5"},
        {{"big.iso", "", {{1, 12}}, 13, {{13, 13}}, 1, false}, "-> Stored parts 1-12 of 13 of \"big.iso\"; missing: 13",
         "-> Parties 1-12 sur 13 de «big.iso» enregistrées ; manquantes : 13"},
        {{"x.7z", "", {{3, 3}}, 0, {{1, 1}}, 1, false}, "-> Stored part 3 of \"x.7z\" (total not known yet); missing: 1",
         "-> Partie 3 de «x.7z» enregistrée (total encore inconnu) ; manquantes : 1"},
        {{"x.7z", "", {{1, 2}, {4, 4}}, 0, {{3, 3}}, 1, false},
         "-> Stored parts 1-2, 4 of \"x.7z\" (total not known yet); missing: 3",
         "-> Parties 1-2, 4 de «x.7z» enregistrées (total encore inconnu) ; manquantes : 3"},
        {{"x.7z", "", {{1, 1}}, 0, {}, 0, false}, "-> Stored part 1 of \"x.7z\" (total not known yet); missing: none so far",
         "-> Partie 1 de «x.7z» enregistrée (total encore inconnu) ; manquantes : aucune pour l'instant"},
        {{"x.7z", "", {{5, 5}}, 5, {}, 0, true}, "-> Stored part 5 of 5 of \"x.7z\"; missing: none",
         "-> Partie 5 sur 5 de «x.7z» enregistrée ; manquantes : aucune"},
        // Twelve ranges at most: the parts after them are counted.
        {{"y", "", {{50, 50}}, 60, many, 40, false},
         "-> Stored part 50 of 60 of \"y\"; missing: 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23 and 28 more",
         "-> Partie 50 sur 60 de «y» enregistrée ; manquantes : 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23 et 28 autres"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.english);
        setLanguage(Language::English);
        EXPECT_EQ(storedPartLine(c.stored), c.english);
        setLanguage(Language::French);
        EXPECT_EQ(storedPartLine(c.stored), c.french);
    }
}

TEST_F(WaitingPostsTest, TheStoresOfAFolderAreReadForTheirMissingParts)
{
    makeStore("out/x.7z.parts", "x.7z", 5, "01001");
    // The total not known yet: the gaps below the highest part stored.
    makeStore("out/notes.txt.parts", "notes.txt", 0, "0100000");
    // Every other part of a hundred: twelve ranges, and the count of all fifty.
    std::string alternate;
    for (int i = 0; i < 100; ++i)
        alternate += i % 2 ? '1' : '0';
    makeStore("out/many.parts", "many", 100, alternate);
    // An index name that would leave the folder is only a name.
    makeStore("out/evil.parts", "../../evil", 2, "1");
    // Not stores: a file, a folder without an index (a removal stopped at its end), a link, and
    // a folder not named as a store.
    write("out/file.parts", "x");
    fs::create_directories("out/empty.parts");
    makeStore("elsewhere.parts", "elsewhere", 2, "1");
    fs::create_directory_symlink(root_ + "/elsewhere.parts", "out/link.parts");
    makeStore("out/other", "other", 2, "1");
    // An index that cannot be read is named, and the others are still read.
    fs::create_directories("out/broken.parts/index");

    std::vector<std::string> unreadable;
    const std::vector<WaitingPost> posts = waitingPosts("out", unreadable);
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_TRUE(unreadable[0].starts_with("Warning: the segment store \"out/broken.parts\" cannot be read: "))
        << unreadable[0];
    std::vector<std::string> lines;
    for (const WaitingPost& post : posts)
        lines.push_back(waitingPostLine(post, post.post));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "\"..-..-evil\": parts stored: 1 of 2; missing: 2",
                         "\"many\": parts stored: 50 of 100; missing: 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23 and 38 more",
                         "\"notes.txt\": parts stored: 1 (total not known yet); missing: 1",
                         "\"x.7z\": parts stored: 2 of 5; missing: 1, 3-4",
                     }));

    EXPECT_TRUE(readWaitingPost(root_ + "/out/x.7z.parts").has_value());
    EXPECT_FALSE(readWaitingPost(root_ + "/out/gone.parts").has_value());
    EXPECT_THROW(waitingPosts("missing", unreadable), Vek::Error);
}

} // namespace
