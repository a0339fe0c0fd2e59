// Two decode jobs on two threads at once, each into its own folder: a mail with an attached
// message (folders of its own), a mail whose text holds a UU block (written into its folder by a
// nested decoder), an archive, and posts split in three parts, in files and in mails (joined in
// the output folder, outside the folders of the mails that carry them).
#include "DecodeJobs.h"
#include "Interface.h"
#include "JobListener.h"
#include "Preferences.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kCorpus = std::string(VELBRIN_FIXTURES) + "/corpus/";

const std::vector<std::string> kInputs = {
    kCorpus + "case-020-mime-rfc822/fw.eml",
    kCorpus + "case-029-uu-segmented-mails/pic.1.eml",
    kCorpus + "case-030-tar-gnu-ustar/pkg-ustar.tar",
    kCorpus + "case-009-yenc-multipart-13/split-2.ync",
    kCorpus + "case-029-uu-segmented-mails/pic.2.eml",
    kCorpus + "case-006-uu-in-mail/scan.eml",
    kCorpus + "case-009-yenc-multipart-13/split-3.ync",
    kCorpus + "case-029-uu-segmented-mails/pic.3.eml",
    kCorpus + "case-009-yenc-multipart-13/split-1.ync",
};

class Lines : public JobListener {
public:
    void jobQueued(const std::string&) override {}
    void jobStarted(const std::string& path) override { lines.push_back("started " + path); }
    void jobComplete(const std::string& path) override { lines.push_back("complete " + path); }
    void jobAborted(const std::string& path) override { lines.push_back("aborted " + path); }
    void fileExtracted(const std::string& path) override { lines.push_back("extracted " + path); }
    void errorLine(const std::string& text) override { lines.push_back("error " + text); }
    void partStoredLine(const std::string& text, const std::string& store) override
    {
        lines.push_back("stored " + text + " in " + store);
    }
    void jobProgress(double) override {}

    std::vector<std::string> lines;
};

// Runs the inputs one after the other into folder; returns what the log was told, with the
// folder's path written as "OUT".
std::vector<std::string> decodeInto(const std::string& folder)
{
    Lines lines;
    Interface interface;
    interface.setOpener([](const std::string&) {});
    DecodeJobs jobs(lines, {}, {}, interface);
    Preferences preferences;
    preferences.useDecodeDirectory = true;
    preferences.decodeDirectory = folder;
    preferences.fancyMIMEDecoding = true;
    preferences.createTimestampedDirectories = false;
    preferences.deleteOriginalFiles = false;
    preferences.openDecodedFiles = false;
    for (const std::string& input : kInputs)
        jobs.process(input, preferences);
    for (std::string& line : lines.lines) {
        for (std::size_t at = line.find(folder); at != std::string::npos; at = line.find(folder, at))
            line.replace(at, folder.size(), "OUT");
    }
    return lines.lines;
}

// Every file below folder by its relative path, with its bytes; links by their targets.
std::map<std::string, std::string> tree(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[name].assign(std::istreambuf_iterator<char>(in), {});
        } else {
            files[name + "/"];
        }
    }
    return files;
}

TEST(ConcurrentJobs, TwoThreadsDecodeIntoTheirOwnFolders)
{
    char pattern[] = "/tmp/velbrin-threads-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);

    // One job alone first: what each of the two must give, file for file and line for line.
    const std::vector<std::string> alone = decodeInto(root + "/alone");
    const std::map<std::string, std::string> expected = tree(root + "/alone");
    ASSERT_TRUE(expected.contains("split.bin")) << "the split post was not joined";
    ASSERT_TRUE(expected.contains("pic.bin")) << "the post split in mails was not joined";
    ASSERT_TRUE(expected.contains("my scan/scan.tif"));
    ASSERT_TRUE(expected.contains("pkg/data/odd513.bin"));
    ASSERT_EQ(expected.at("split.bin").size(), 12000u);
    bool messageFolder = false;
    for (const auto& [name, bytes] : expected)
        messageFolder = messageFolder || name.ends_with("/forwarded.bin");
    ASSERT_TRUE(messageFolder) << "the attached message was not written into a folder of its own";

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string first = root + "/first" + std::to_string(round);
        const std::string second = root + "/second" + std::to_string(round);
        std::vector<std::string> firstLines;
        std::vector<std::string> secondLines;
        std::thread other([&] { secondLines = decodeInto(second); });
        firstLines = decodeInto(first);
        other.join();
        EXPECT_EQ(firstLines, alone);
        EXPECT_EQ(secondLines, alone);
        EXPECT_EQ(tree(first), expected);
        EXPECT_EQ(tree(second), expected);
    }
    // Nothing was written where the process runs.
    char after[PATH_MAX];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_EQ(std::string(after), std::string(here));
    fs::remove_all(root);
}

} // namespace
