// Vek::OutputFolder and Vek::OutputFile: paths below a folder whatever the current directory,
// new files made safely, and the files a job leaves half-written.
#include "VekOutputFolder.h"

#include "TestDirectory.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test starts with root_ as the current directory, since the expectations place the relative
// names "out" and "." under root_.
class OutputFolderTest : public test::TestDirectory {};

TEST_F(OutputFolderTest, FoldersBelowKeepTheirPlaceWhateverTheCurrentDirectory)
{
    // Opening needs a folder that already exists; before the mkdir the expected error is
    // Vek::WindowsError.
    EXPECT_THROW(Vek::OutputFolder::open("out"), Vek::WindowsError);
    ::mkdir("out", 0777);
    const auto top = Vek::OutputFolder::open("out");
    EXPECT_EQ(top->path(), root_ + "/out");
    // shown() is relative to the folder that was opened: empty for the top, and
    // "Subject/inner/a.txt" for a.txt in the folder below it, while path() and absolutePath() give
    // the full path under root_.
    EXPECT_EQ(top->shown(), "");
    const auto message = top->folder("Subject/inner");
    EXPECT_EQ(message->path(), root_ + "/out/Subject/inner");
    EXPECT_EQ(message->shownPath("a.txt"), "Subject/inner/a.txt");
    EXPECT_EQ(message->absolutePath("a.txt"), root_ + "/out/Subject/inner/a.txt");

    // Elsewhere, and the folder renamed: the descriptor still finds it.
    ::mkdir("elsewhere", 0777);
    // Once the current directory has moved and Subject is renamed to Moved, a file made from the
    // stored path string would land in the wrong place; the expectations require it at
    // out/Moved/inner/a.txt and nothing under elsewhere.
    ASSERT_EQ(::chdir("elsewhere"), 0);
    fs::rename(root_ + "/out/Subject", root_ + "/out/Moved");
    const auto file = message->createFile("a.txt");
    file->sputn("hello", 5);
    file->commit();
    EXPECT_EQ(read(root_ + "/out/Moved/inner/a.txt"), "hello");
    EXPECT_TRUE(fs::is_empty(root_ + "/elsewhere"));
}

TEST_F(OutputFolderTest, NewFilesAreSanitisedNumberedAndNeverWrittenThroughALink)
{
    const auto top = Vek::OutputFolder::current();
    write("taken.txt", "older");
    ASSERT_EQ(::symlink("/tmp/velbrin-never-written", "link.txt"), 0);
    ::mkdir("outside", 0777);
    ASSERT_EQ(::symlink("outside", "hop"), 0);
    // Each case gives the name asked for, the name createFile gives within top, and the rule
    // shown; for example "taken.txt" already holds "older", so the new file becomes "taken-1.txt"
    // and the old text is checked after the loop.
    const struct {
        const char* name;
        const char* path;
        const char* why;
    } kCases[] = {
        {"taken.txt", "taken-1.txt", "a clash is numbered, the older file stays"},
        {"link.txt", "link-1.txt", "a dangling link counts as taken and is not followed"},
        {"../up.txt", "..-up.txt", "a name cannot leave the folder"},
        {"hop/x", "hop-x", "nor reach through a link to a folder"},
        {"post.parts", "post.parts-1", "nor take the name of a segment store"},
        {"", "Untitled", "an empty name has one of its own"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const auto file = top->createFile(c.name);
        // A file made in the current folder reports its bare name, so it compares directly with
        // the expected name.
        EXPECT_EQ(file->path(), c.path);
        file->sputn("new", 3);
        file->commit();
        EXPECT_EQ(read(c.path), "new");
    }
    EXPECT_EQ(read("taken.txt"), "older");
    // The dangling link's target must not have been created, and the folder behind hop must still
    // be empty.
    EXPECT_FALSE(fs::exists("/tmp/velbrin-never-written"));
    EXPECT_TRUE(fs::is_empty("outside"));
    // folder() refuses the link to a folder too, with Vek::OSError.
    EXPECT_THROW(top->folder("hop"), Vek::OSError);
}

TEST_F(OutputFolderTest, AFileLeftByAnExceptionIsNotedInItsJobOnly)
{
    const auto job = Vek::OutputFolder::open(".");
    const auto below = job->folder("sub");
    // other is a second folder on the same directory; a file made below job is noted in job's list
    // only.
    const auto other = Vek::OutputFolder::open(".");
    try {
        // The file is destroyed during the unwinding without commit(), so it is left incomplete;
        // whole.bin is committed and is not noted.
        const auto file = below->createFile("cut.bin");
        file->sputn("part", 4);
        throw std::runtime_error("input ended");
    } catch (const std::runtime_error&) {
    }
    {
        const auto file = below->createFile("whole.bin");
        file->commit();
    }
    EXPECT_TRUE(other->incompleteFiles().take().empty());
    std::vector<Vek::IncompleteFile> noted = job->incompleteFiles().take();
    ASSERT_EQ(noted.size(), 1u);
    // The noted path is absolute, though the file was made through below.
    EXPECT_EQ(noted.front().path(), root_ + "/sub/cut.bin");
    // Written out before it was noted: what came is there until the job removes it.
    EXPECT_EQ(read("sub/cut.bin"), "part");
    EXPECT_TRUE(noted.front().remove());
    EXPECT_FALSE(fs::exists("sub/cut.bin"));
    EXPECT_TRUE(fs::exists("sub/whole.bin"));

    // A decoder that keeps what a cut input gave takes it back.
    try {
        const auto file = job->createFile("kept.bin");
        throw std::runtime_error("input ended");
    } catch (const std::runtime_error&) {
        // keepIncomplete names the file after its object is gone and takes it back from the job's
        // list, which is then empty.
        job->keepIncomplete("kept.bin");
    }
    EXPECT_TRUE(job->incompleteFiles().take().empty());
}

} // namespace
