// The decode job procedure: skipped names, folder expansion, deleting inputs, cancelling,
// output and timestamped folders, and the texts of caught errors.
#include "DecodeJobs.h"

#include "Interface.h"
#include "RecordingListener.h"
#include "TestDirectory.h"
#include "VekFileSystem.h"
#include "VekTime.h"
#include "VelbrinGlobals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <regex>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test runs inside a fresh directory made by TestDirectory (root_). The fixture plays the
// worker: DecodeJobs reports to listener_, hands queued paths to the first lambda and asks the
// second to empty the queue. Both lambdas act on this fixture's deque.
class DecodeJobsTest : public test::TestDirectory {
protected:
    void SetUp() override
    {
        TestDirectory::SetUp();
        // A no-op opener keeps every decoded file from starting a program while the tests run.
        interface_.setOpener([](const std::string&) {});
    }

    void TearDown() override
    {
        // gCancelFlag is global and outlives the fixture, so a cancel left set would abort the
        // first job of the next test.
        gCancelFlag = false;
        TestDirectory::TearDown();
    }

    // Runs the path and every job it queues, as the worker would.
    void runAll(const std::string& path)
    {
        // The queue is first in, first out, so entries a folder job queues run only after that
        // folder's own job has finished. That order shows up in the expected event lists.
        queue_.push_back(path);
        while (!queue_.empty()) {
            const std::string next = queue_.front();
            queue_.pop_front();
            // process may push more paths through the add lambda, which keeps this loop running
            // until no job queues anything new.
            jobs_.process(next, preferences_);
        }
    }

    // Only names are returned, in directory_iterator order, which is unspecified. Callers
    // therefore count, filter or collect them into sets rather than compare sequences.
    std::vector<std::string> entries(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // jobs_ holds references to listener_ and interface_, and members are built in declaration
    // order. Both must therefore stay declared above jobs_.
    test::RecordingListener listener_;
    Interface interface_;
    Preferences preferences_;
    std::deque<std::string> queue_;
    std::vector<std::string> added_;
    // An optional hook that runs after each queued path. It lets a test press cancel in the middle
    // of a folder's expansion.
    std::function<void()> onAdd_;
    // Set only by the clear lambda, so a test can tell whether DecodeJobs asked for the queue to
    // be emptied.
    bool queueCleared_ = false;
    DecodeJobs jobs_{listener_,
                     [this](const std::string& path) {
                         // The path is recorded and queued before the listener hears of it. That
                         // is why "queued" events appear inside the folder's own started/complete
                         // pair.
                         added_.push_back(path);
                         queue_.push_back(path);
                         listener_.jobQueued(path);
                         if (onAdd_)
                             onAdd_();
                     },
                     [this] {
                         queueCleared_ = true;
                         queue_.clear();
                     },
                     interface_};
};

TEST_F(DecodeJobsTest, DotAndDotDotGiveNothing)
{
    // Paths ending in "." or ".." are skipped wherever they sit, with no started or aborted event
    // at all.
    for (const char* path : {".", "..", "sub/.", "/tmp/.."}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(jobs_.process(path, preferences_), JobOutcome::Skipped);
        EXPECT_TRUE(listener_.events.empty());
    }
}

TEST_F(DecodeJobsTest, FolderRunsFirstThenItsEntriesInNameOrder)
{
    const std::string folder = root_ + "/in";
    fs::create_directories(folder + "/sub");
    // b.uue is written before a.uue, so the expected order below comes from sorting by name, not
    // from creation order.
    write(folder + "/b.uue", test::kBlank);
    write(folder + "/a.uue", test::kBlank);
    write(folder + "/sub/c.uue", test::kBlank);
    // A link back to the folder would queue it for ever if links were followed; a FIFO would
    // block the decode that opens it.
    fs::create_directory_symlink("..", folder + "/sub/loop");
    // mkfifo must succeed, or the test would not be checking that a FIFO is left out.
    ASSERT_EQ(::mkfifo((folder + "/sub/fifo").c_str(), 0600), 0);

    runAll(folder);

    // Entries carry the mark before the folder given, which names them in the log.
    const std::string marked = root_ + "/./in";
    // Neither "loop" nor "fifo" appears. The sub folder becomes a job of its own, and it queues
    // c.uue only when it runs, after b.uue.
    const std::vector<std::string> expected{
        "started " + folder,
        "queued " + marked + "/a.uue",
        "queued " + marked + "/b.uue",
        "queued " + marked + "/sub",
        "complete " + folder,
        "started " + marked + "/a.uue",
        "complete " + marked + "/a.uue",
        "started " + marked + "/b.uue",
        "complete " + marked + "/b.uue",
        "started " + marked + "/sub",
        "queued " + marked + "/sub/c.uue",
        "complete " + marked + "/sub",
        "started " + marked + "/sub/c.uue",
        "complete " + marked + "/sub/c.uue",
    };
    EXPECT_EQ(listener_.events, expected);
    EXPECT_EQ(jobName(folder), "in");
    // Everything after the "/./" mark names the job, so ".../in/sub/c.uue" becomes "in/sub/c.uue".
    // Without the mark only the last component is used: folder + "/a.uue" gives "a.uue".
    EXPECT_EQ(jobName(marked + "/sub/c.uue"), "in/sub/c.uue");
    EXPECT_EQ(jobName(folder + "/a.uue"), "a.uue");
    EXPECT_EQ(jobName("-"), "-");
    EXPECT_TRUE(isFolderJob(marked + "/sub"));
    EXPECT_FALSE(isFolderJob(marked + "/a.uue"));
}

TEST_F(DecodeJobsTest, NothingFoundInAFileOfAFolderIsANoteAndGivenItselfAnError)
{
    const std::string folder = root_ + "/in";
    fs::create_directories(folder);
    write(folder + "/noise.bin", test::kNoise);

    runAll(folder);
    const std::string marked = root_ + "/./in/noise.bin";
    // The six events are: started in, queued noise.bin, complete in, started noise.bin, the note,
    // and complete noise.bin. The entry still completes.
    ASSERT_EQ(listener_.events.size(), 6u);
    EXPECT_EQ(listener_.events[4], "error Nothing to decode in \"in/noise.bin\"");
    EXPECT_EQ(listener_.events[5], "complete " + marked);

    listener_.events.clear();
    // Given directly rather than found in a folder, the same file aborts with three events:
    // started, the "Unknown format" error and aborted.
    EXPECT_EQ(jobs_.process(folder + "/noise.bin", preferences_), JobOutcome::Aborted);
    ASSERT_EQ(listener_.events.size(), 3u);
    EXPECT_NE(listener_.events[1].find("Unknown format"), std::string::npos) << listener_.events[1];
}

TEST_F(DecodeJobsTest, OnlyACleanDecodeDeletesTheInput)
{
    const std::string kHello = "begin 644 hello.txt\n&:&5L;&\\*\n`\nend\n";
    const std::string kPlainText = "#!/bin/sh\necho a script is text too\n";
    const std::string kCut = "begin 644 hello.txt\n&:&5L;&\\*\n";
    // "hello" as yEnc writes it, with a checksum of other bytes.
    const std::string kBadSum = "=ybegin line=128 size=5 name=hello.txt\n\x92\x8f\x96\x96\x99\n=yend size=5 crc32=00000000\n";
    // Each case pairs an input and the delete preference with the expected outcome and whether the
    // input must still exist. For aborted cases it also gives the text the error event must
    // contain.
    const struct {
        const std::string& content;
        bool deleteOriginals;
        JobOutcome outcome;
        bool kept;
        const char* error;
        const char* why;
    } kCases[] = {
        {kHello, true, JobOutcome::Complete, false, "", "decoded: deleted"},
        {kHello, false, JobOutcome::Complete, true, "", "decoded, preference off: kept"},
        // Nothing came of it: the input is all the user has.
        {test::kBlank, true, JobOutcome::Complete, true, "", "blank, nothing decoded: kept"},
        {kPlainText, true, JobOutcome::Complete, true, "", "plain text, nothing decoded: kept"},
        {test::kNoise, true, JobOutcome::Aborted, true, "Unknown format", "unknown format: kept"},
        // What came out may be damaged or cut short: the input may be its only whole copy.
        {kCut, true, JobOutcome::Complete, true, "", "cut short, with a warning: kept"},
        {kBadSum, true, JobOutcome::Complete, true, "", "checksum mismatch, with a warning: kept"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // The relative name and root_ + "/input.uue" are the same file, because the current
        // directory is root_, as checked below.
        write("input.uue", c.content);
        listener_.events.clear();
        preferences_.deleteOriginalFiles = c.deleteOriginals;
        // Every job moves into its own output folder; the current directory must come back.
        preferences_.useDecodeDirectory = true;
        preferences_.decodeDirectory = root_ + "/out";
        // A timestamped folder for each case keeps one case's decoded file from clashing with the
        // next case's.
        preferences_.createTimestampedDirectories = true;

        EXPECT_EQ(jobs_.process(root_ + "/input.uue", preferences_), c.outcome);
        EXPECT_EQ(fs::exists("input.uue"), c.kept);
        // Each input deleted is named in the log.
        const bool said = std::find(listener_.events.begin(), listener_.events.end(),
                                    "error -> Deleted \"input.uue\"") != listener_.events.end();
        EXPECT_EQ(said, !c.kept);
        EXPECT_EQ(currentDirectory(), root_);
        ASSERT_FALSE(listener_.events.empty());
        EXPECT_EQ(listener_.events.front(), "started " + root_ + "/input.uue");
        if (c.outcome == JobOutcome::Aborted) {
            ASSERT_EQ(listener_.events.size(), 3u);
            EXPECT_NE(listener_.events[1].find(c.error), std::string::npos) << listener_.events[1];
            EXPECT_EQ(listener_.events[2], "aborted " + root_ + "/input.uue");
        }
        // fs::remove returns false rather than throwing when a case already deleted the input.
        fs::remove("input.uue");
    }
    // None of these outcomes is a cancel, so no case may empty the queue.
    EXPECT_FALSE(queueCleared_);
}

TEST_F(DecodeJobsTest, CancelAbortsTheJobEmptiesTheQueueAndKeepsTheInput)
{
    write("input.uue", test::kBlank);
    const std::string input = root_ + "/input.uue";
    preferences_.deleteOriginalFiles = true;
    const std::string cancelled = "error Decoding cancelled at user request";

    // Pressed while the job runs: its first progress report throws.
    queue_ = {"waiting.uue"};
    listener_.onStarted = [] { gCancelFlag = true; };
    EXPECT_EQ(jobs_.process(input, preferences_), JobOutcome::Aborted);
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"started " + input, cancelled, "aborted " + input}));
    EXPECT_TRUE(queue_.empty());
    EXPECT_TRUE(fs::exists("input.uue"));

    // An empty input reports no progress: the cancel is found after the decode, before deleting.
    write("empty.uue", "");
    const std::string empty = root_ + "/empty.uue";
    // onStarted is still set, so the flag is raised again as this job starts.
    gCancelFlag = false;
    listener_.events.clear();
    EXPECT_EQ(jobs_.process(empty, preferences_), JobOutcome::Aborted);
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"started " + empty, cancelled, "aborted " + empty}));
    EXPECT_TRUE(fs::exists("empty.uue"));

    // Still pressed when the next job comes up: it does not start.
    listener_.events.clear();
    // The flag is left true from the previous job. With no hook, the job is refused before it
    // starts, so no "started" event comes out.
    listener_.onStarted = nullptr;
    EXPECT_EQ(jobs_.process(input, preferences_), JobOutcome::Aborted);
    EXPECT_EQ(listener_.events, (std::vector<std::string>{cancelled, "aborted " + input}));
    EXPECT_TRUE(fs::exists("input.uue"));
}

TEST_F(DecodeJobsTest, ACancelledJobRemovesTheFileItWasWritingAndKeepsTheOthers)
{
    // The first file is complete and ends before the second begins. The 5000 body lines of big.bin
    // make it long enough that the twentieth progress report arrives while it is being written.
    std::string big = "begin 644 first.txt\n&:&5L;&\\*\n`\nend\nbegin 644 big.bin\n";
    for (int i = 0; i < 5000; ++i)
        big += "M" + std::string(60, '!') + "\n";
    write("input.uue", big + "`\nend\n");
    // Pressed when a good part of the second file is written.
    listener_.onProgress = [this] {
        if (listener_.progress.size() == 20)
            gCancelFlag = true;
    };
    EXPECT_EQ(jobs_.process(root_ + "/input.uue", preferences_), JobOutcome::Aborted);
    // A file finished before the cancel survives. Only the one being written is removed and named
    // in the log.
    EXPECT_EQ(read("first.txt"), "hello\n");
    EXPECT_FALSE(fs::exists("big.bin"));
    EXPECT_NE(std::find(listener_.events.begin(), listener_.events.end(),
                        "error Removed the incomplete file \"big.bin\""),
              listener_.events.end());
}

TEST_F(DecodeJobsTest, CancelStopsAFolderAfterTheCurrentEntry)
{
    fs::create_directory("in");
    for (const char* name : {"a", "b", "c"})
        write(std::string("in/") + name, test::kBlank);
    // Cancel is raised as soon as the first entry is queued. The folder must queue nothing
    // further, ask for the queue to be cleared and end aborted.
    onAdd_ = [] { gCancelFlag = true; };

    EXPECT_EQ(jobs_.process(root_ + "/in", preferences_), JobOutcome::Aborted);
    EXPECT_EQ(added_.size(), 1u);
    EXPECT_TRUE(queueCleared_);
    EXPECT_TRUE(queue_.empty());
    EXPECT_EQ(listener_.events.back(), "aborted " + root_ + "/in");
}

TEST_F(DecodeJobsTest, TimestampedFolderLiesInTheOutputDirectory)
{
    // Fourteen digits, a space and the input's name: the shape that "%Y%m%d%H%M%S " plus the file
    // name produces.
    const std::regex timestamped("[0-9]{14} news\\.uue");
    const struct {
        bool useDecodeDirectory;
        const char* parent;
    } kCases[] = {{true, "decoded/new/deep"}, {false, "inputs"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.parent);
        // Both trees are removed at the end of each case, so each case starts from nothing.
        fs::create_directory("inputs");
        write("inputs/news.uue", test::kBlank);
        preferences_.useDecodeDirectory = c.useDecodeDirectory;
        preferences_.decodeDirectory = root_ + "/decoded/new/deep";
        preferences_.createTimestampedDirectories = true;

        EXPECT_EQ(jobs_.process(root_ + "/inputs/news.uue", preferences_), JobOutcome::Complete);
        std::vector<std::string> folders;
        for (const std::string& name : entries(c.parent)) {
            if (std::regex_match(name, timestamped))
                folders.push_back(name);
        }
        // Exactly one folder means the job made a single timestamped folder and nothing else that
        // matches.
        EXPECT_EQ(folders.size(), 1u);
        fs::remove_all("inputs");
        fs::remove_all("decoded");
    }
}

TEST_F(DecodeJobsTest, SameNameInTheSameSecondGetsTwoFolders)
{
    // Taking the names of this second and the next two forces the clash however slow the run is.
    const std::int64_t now = Vek::Time::now().secondsSince(Vek::Time::kUnixEpoch);
    std::set<std::string> taken;
    // Three consecutive seconds are taken, starting now. Both jobs therefore meet an existing name
    // even if the clock moves on by up to two seconds.
    for (int later = 0; later < 3; ++later) {
        const std::string name =
            Vek::Time::fromSeconds(now + later, Vek::Time::kUnixEpoch).format("%Y%m%d%H%M%S ") + "news.uue";
        fs::create_directories("out/" + name);
        taken.insert(name);
    }
    for (const char* folder : {"one", "two"}) {
        fs::create_directory(folder);
        write(std::string(folder) + "/news.uue", test::kBlank);
    }
    preferences_.useDecodeDirectory = true;
    preferences_.decodeDirectory = root_ + "/out";
    preferences_.createTimestampedDirectories = true;

    // Both inputs are called news.uue, so both jobs want the same timestamped name.
    EXPECT_EQ(jobs_.process(root_ + "/one/news.uue", preferences_), JobOutcome::Complete);
    EXPECT_EQ(jobs_.process(root_ + "/two/news.uue", preferences_), JobOutcome::Complete);

    std::set<std::string> made;
    for (const std::string& name : entries("out")) {
        // Only folders the jobs made are kept; the ones made above are dropped.
        if (!taken.contains(name))
            made.insert(name);
    }
    ASSERT_EQ(made.size(), 2u);
    for (const std::string& name : made)
        EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]{14} news\\.uue-[12]"))) << name;
}

TEST_F(DecodeJobsTest, ErrorsWithoutAPlaceOfTheirOwnNameTheJobProcedure)
{
    write("input.uue", test::kBlank);
    const struct {
        std::function<void()> raise;
        const char* text;
    } kCases[] = {
        {[] { throw std::runtime_error("boom"); }, "Error at [line 222, DecodeJobs.cpp]: C++ Error: boom"},
        {[] { throw 7; }, "Error at [line 228, DecodeJobs.cpp]"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        listener_.events.clear();
        // The hook throws from inside process after "started" is reported, so the error is caught
        // by the job procedure itself.
        listener_.onStarted = c.raise;
        // The path is relative here, and the events repeat it exactly as given.
        EXPECT_EQ(jobs_.process("input.uue", preferences_), JobOutcome::Aborted);
        EXPECT_EQ(listener_.events,
                  (std::vector<std::string>{"started input.uue", std::string("error ") + c.text, "aborted input.uue"}));
    }
}

} // namespace
