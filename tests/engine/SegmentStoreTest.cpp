// The segment store on its own: parts over several runs, posts of one name, stores left on the
// disk by earlier runs, and every state a kill leaves, set up by hand and recovered.
#include "SegmentStore.h"

#include "TestDirectory.h"
#include "VekCRC32.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The store gets only a descriptor of out, while the current directory is the test's own. So the
// check that no post.bin.parts appears there shows the store keeps to that descriptor.
class SegmentStoreTest : public test::TestDirectory {
protected:
    // The store works in "out", given by its descriptor; the current directory is another.
    void SetUp() override
    {
        TestDirectory::SetUp();
        fs::create_directory("out");
        root_fd_ = ::open("out", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(root_fd_, 0);
    }
    void TearDown() override
    {
        ::close(root_fd_);
        TestDirectory::TearDown();
    }

    // Warnings land in warnings, and a taken joined name is replaced by the name with other-
    // before it. "/shown" is the folder path the store reports, as in /shown/post.bin.parts. The
    // post's name and identity are given before the store is used.
    std::unique_ptr<SegmentStore> make(const std::string& post, const std::string& identity = {})
    {
        auto store = std::make_unique<SegmentStore>(
            SegmentStore::Root{root_fd_, "/shown"},
            SegmentStore::Calls{[this](const std::string& text) { warnings.push_back(text); },
                                [](const std::string& name) { return "other-" + name; },
                                [](const std::string& name) { return name + "-1"; }});
        store->name(post, identity);
        return store;
    }

    // One run: part of total into the store of post; joins with a "P|" prologue and each part
    // after a "|". The joined file's name, or "" when the post is still incomplete.
    std::string run(const std::string& post, std::uint32_t part, std::uint32_t total, const std::string& data,
                    const std::string& identity = {})
    {
        const auto store = make(post, identity);
        std::string joinedName = post;
        // open takes the part number from 1 and may overwrite total and joinedName with what an
        // index on disk holds; put and record then take the part from 0.
        if (!store->open(part, total, joinedName, "input")) {
            // A join a stopped run left is this run's to finish.
            store->finish();
            return store->joined();
        }
        std::istringstream in(data);
        store->put(part - 1, *in.rdbuf());
        store->record(part - 1, total, joinedName);
        // The prologue writes P and each part writes | then its bytes, so parts a, bb and ccc join
        // to P|a|bb|ccc.
        const bool joined = store->join(
            joinedName, [](std::streambuf& out) { out.sputn("P", 1); },
            [](std::uint32_t, std::streambuf& in, std::streambuf& out) {
                out.sputc('|');
                std::ostream(&out) << &in;
            });
        // The store is closed whether or not the join happened; only a completed join goes on to
        // finish, which gives the joined name.
        store->close();
        if (!joined)
            return "";
        store->finish();
        return store->joined();
    }

    // One line of the sums file: the CRC in 8 hex digits, a space and the size in 20 digits. That
    // is 29 characters before CR LF, the width of the 29 blanks that stand for a part not stored.
    static std::string crcLine(const std::string& data)
    {
        Vek::CRC32 crc;
        crc.update(data.data(), data.size());
        char text[64];
        std::snprintf(text, sizeof text, "%08x %020zu\r\n", crc.value(), data.size());
        return text;
    }

    // Sorted, so comparisons do not depend on the order in which the directory lists its entries.
    static std::vector<std::string> names(const std::string& folder)
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    int root_fd_ = -1;
    std::vector<std::string> warnings;
};

TEST_F(SegmentStoreTest, PartsOverSeveralRunsJoinInOrderIntoTheRoot)
{
    EXPECT_EQ(run("post.bin", 2, 3, "bb"), "");
    EXPECT_EQ(run("post.bin", 3, 3, "ccc"), "");
    // The format earlier versions read: index, sums, the parts under their numbers.
    EXPECT_EQ(read("out/post.bin.parts/index"), "post.bin\r\n3\r\n0\r\n1\r\n1\r\n");
    EXPECT_EQ(read("out/post.bin.parts/sums"),
              "0000000000\r\n" + std::string(29, ' ') + "\r\n" + crcLine("bb") + crcLine("ccc"));
    EXPECT_EQ(read("out/post.bin.parts/part 3"), "ccc");
    {
        auto store = make("post.bin");
        std::uint32_t total = 0;
        std::string name = "ignored";
        // A store already on disk opens with its index's name and total in place of the caller's.
        ASSERT_TRUE(store->open(1, total, name, "input"));
        // The index's name and total win.
        EXPECT_EQ(name, "post.bin");
        EXPECT_EQ(total, 3u);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
        EXPECT_EQ(store->index().missing(ranges, 5), 1u);
        EXPECT_EQ(ranges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}}));
        EXPECT_EQ(store->shownFolder(), "/shown/post.bin.parts");
    }
    // The last part joins into out, and the store folder is removed.
    EXPECT_EQ(run("post.bin", 1, 3, "a"), "post.bin");
    EXPECT_EQ(read("out/post.bin"), "P|a|bb|ccc");
    EXPECT_FALSE(fs::exists("out/post.bin.parts"));
    EXPECT_FALSE(fs::exists("post.bin.parts"));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(SegmentStoreTest, AJoinedNameThatIsTakenIsNotOverwritten)
{
    // A file already holds post.bin. The join goes to the name the other-name call gives and
    // leaves that file as it was.
    write("out/post.bin", "mine");
    run("post.bin", 1, 2, "a");
    EXPECT_EQ(run("post.bin", 2, 2, "b"), "other-post.bin");
    EXPECT_EQ(read("out/post.bin"), "mine");
    EXPECT_EQ(read("out/other-post.bin"), "P|a|b");
}

TEST_F(SegmentStoreTest, TwoPostsOfOneNameKeepStoresOfTheirOwn)
{
    // Same name, different identity words: the first post keeps post.bin.parts, and the second
    // gets a folder marked with the CRC of its identity.
    run("post.bin", 1, 2, "a", "size=2");
    run("post.bin", 1, 2, "X", "size=5");
    Vek::CRC32 crc;
    crc.update("size=5", 6);
    char second[64];
    std::snprintf(second, sizeof second, "out/post.bin [%08x].parts", crc.value());
    EXPECT_EQ(read("out/post.bin.parts/identity"), "size=2");
    EXPECT_EQ(read(std::string(second) + "/identity"), "size=5");
    // Finishing the second post removes only its own folder. The first then finds post.bin taken
    // and joins under other-post.bin.
    EXPECT_EQ(run("post.bin", 2, 2, "YYYY", "size=5"), "post.bin");
    EXPECT_EQ(read("out/post.bin"), "P|X|YYYY");
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(run("post.bin", 2, 2, "b", "size=2"), "other-post.bin");
    EXPECT_EQ(read("out/other-post.bin"), "P|a|b");
    // Another total is another post too.
    run("note", 1, 2, "a");
    EXPECT_EQ(run("note", 3, 3, "c"), "");
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(SegmentStoreTest, AStoreOfAnEarlierRunIsTakenUpWithoutSums)
{
    // The store has an index but no sums file, and the index's name old.txt stands in place of the
    // post name old. Part 1 is on disk, so part 2 completes it.
    fs::create_directories("out/old.parts");
    write("out/old.parts/index", "old.txt\r\n2\r\n1\r\n0\r\n");
    write("out/old.parts/part 1", "first");
    EXPECT_EQ(run("old", 2, 2, "second"), "old.txt");
    EXPECT_EQ(read("out/old.txt"), "P|first|second");
    EXPECT_FALSE(fs::exists("out/old.parts"));
}

TEST_F(SegmentStoreTest, RemoveTakesOnlyItsOwnFiles)
{
    run("post", 1, 2, "a");
    write("out/post.parts/mine.txt", "keep");
    auto store = make("post");
    std::uint32_t total = 2;
    std::string name = "post";
    ASSERT_TRUE(store->open(2, total, name, "input"));
    // Only the store's own files go: the unknown mine.txt stays, and one warning names it in
    // quotes.
    store->remove();
    EXPECT_EQ(names("out/post.parts"), std::vector<std::string>{"mine.txt"});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("\"mine.txt\""), std::string::npos) << warnings[0];
}

// A store of two parts whose second one comes last, set up as a kill left it; then the second
// part comes.
TEST_F(SegmentStoreTest, EveryStateAKillLeavesIsRecovered)
{
    // index1 lists part 1 as stored and part 2 not; index2 lists both. sums holds part 1's line
    // and a blank line for part 2. The note names the temporary file .tmp.1.2 and the joined name
    // post.
    const std::string index1 = "post\r\n2\r\n1\r\n0\r\n";
    const std::string index2 = "post\r\n2\r\n1\r\n1\r\n";
    const std::string sums = "0000000000\r\n" + crcLine("a") + std::string(29, ' ') + "\r\n";
    const std::string note = "5\r\n.tmp.1.2\r\npost\r\n";
    const struct {
        const char* why;
        std::vector<std::pair<const char*, std::string>> files; // in out/, "" content for a folder
        bool beingMade;
        const char* joined;  // what the run gives
        const char* content; // of out/post afterwards
        const char* warning; // part of the one warning, "" for none
        bool storeLeft;
    } kCases[] = {
        {"O1 a folder being made", {{"post.parts", ""}}, true, "", "", "", true},
        {"O2 a removal stopped before the folder went", {{"post.parts", ""}}, false, "", "", "after its post", false},
        {"O3/P1 a temporary file", {{"post.parts/index", "post\r\n2\r\n0\r\n0\r\n"}, {"post.parts/.tmp.9.9", "junk"}},
         false, "", "", "", true},
        {"P2 a part the index does not list", {{"post.parts/index", index1}, {"post.parts/part 1", "a"},
                                               {"post.parts/part 2", "stale"}}, false, "post", "P|a|b", "", false},
        {"P3 a part whose file changed", {{"post.parts/index", index1}, {"post.parts/sums", sums},
                                          {"post.parts/part 1", "z"}}, false, "", "", "must come again", true},
        {"J2 the note with the joined file still in the store",
         {{"post.parts/index", index2}, {"post.parts/part 1", "a"}, {"post.parts/part 2", "b"},
          {"post.parts/.tmp.1.2", "P|a|"}, {"post.parts/joining", note}}, false, "post", "P|a|b", "", false},
        {"J3 the joined file moved out, not decoded",
         {{"post", "P|a|b"}, {"post.parts", ""}, {"post.parts/joining", note}}, false, "post", "P|a|b",
         "was done again", false},
        {"J5 the joined file decoded, the store not removed",
         {{"post", "x"}, {"post.parts/index", index2}, {"post.parts/joining", note + "decoded\r\n"}}, false, "", "x",
         "after its post", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // Each case starts from an empty out; the old descriptor refers to the removed folder, so
        // it is reopened.
        fs::remove_all("out");
        fs::create_directory("out");
        ::close(root_fd_);
        root_fd_ = ::open("out", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        warnings.clear();
        for (const auto& [name, content] : c.files) {
            const fs::path path = fs::path("out") / name;
            // A "" content makes a folder; otherwise the parent folders are made and the file is
            // written.
            fs::create_directories(content.empty() ? path : path.parent_path());
            if (!content.empty())
                write(path.string(), content);
        }
        // The sticky bit on the folder sets the case up as a folder still being made; a store left
        // behind must have lost it and the temporary file.
        if (c.beingMade)
            fs::permissions("out/post.parts", fs::perms::sticky_bit, fs::perm_options::add);
        // Every case then delivers part 2 of 2, "b", and the run must recover from whatever it
        // finds.
        const std::string joined = run("post", 2, 2, "b");
        EXPECT_EQ(joined, c.joined);
        if (*c.content != '\0') {
            EXPECT_EQ(read("out/post"), c.content);
        }
        EXPECT_EQ(fs::exists("out/post.parts"), c.storeLeft);
        if (c.storeLeft) {
            EXPECT_FALSE(fs::exists("out/post.parts/.tmp.9.9"));
            EXPECT_EQ(fs::status("out/post.parts").permissions() & fs::perms::sticky_bit, fs::perms::none);
        }
        if (*c.warning == '\0') {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        }
    }
}

TEST_F(SegmentStoreTest, AJoinAnotherRunIsDecodingIsLeftToIt)
{
    // J4: the joined file is out, and its decoder holds the note's lock.
    fs::create_directories("out/post.parts");
    write("out/post", "P|a|b");
    write("out/post.parts/joining", "5\r\n.tmp.1.2\r\npost\r\n");
    const int note = ::open("out/post.parts/joining", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(note, 0);
    // This descriptor holds the note's exclusive lock for the whole run; LOCK_NB makes the setup
    // fail at once instead of waiting if the lock cannot be taken.
    ASSERT_EQ(::flock(note, LOCK_EX | LOCK_NB), 0);
    // Seeing the lock held, the run gives "", leaves only the lock file and the note in the store,
    // and warns once.
    EXPECT_EQ(run("post", 2, 2, "b"), "");
    ::close(note);
    EXPECT_EQ(names("out/post.parts"), (std::vector<std::string>{".lock", "joining"}));
    EXPECT_EQ(read("out/post"), "P|a|b");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("after its post"), std::string::npos) << warnings[0];
}

TEST_F(SegmentStoreTest, AFrontLongerThanItsPartsIsCutBackAndAShorterOneDropped)
{
    const struct {
        const char* why;
        const char* front;
        const char* index;
        std::uint32_t missing;
    } kCases[] = {
        {"an append cut short", "aaXX", "post\r\n3\r\n1\r\n0\r\n0\r\n", 2},
        {"a front that lost bytes", "a", "post\r\n3\r\n0\r\n0\r\n0\r\n", 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        fs::remove_all("out/post.parts");
        fs::create_directories("out/post.parts");
        write("out/post.parts/index", "post\r\n3\r\n1\r\n0\r\n0\r\n");
        // The sums record part 1 as aa. A front of aaXX is cut back to aa, so part 1 stays and two
        // parts are missing. A front of a is too short, so part 1 is dropped, all three are
        // missing, and the index read back after close shows it.
        write("out/post.parts/sums", "0000000001\r\n" + crcLine("aa"));
        write("out/post.parts/front", c.front);
        auto store = make("post");
        std::uint32_t total = 3;
        std::string name = "post";
        ASSERT_TRUE(store->open(3, total, name, "input"));
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
        EXPECT_EQ(store->index().missing(ranges, 5), c.missing);
        store->close();
        EXPECT_EQ(read("out/post.parts/index"), c.index);
        if (c.missing == 2) {
            EXPECT_EQ(read("out/post.parts/front"), "aa");
        }
    }
}

} // namespace
