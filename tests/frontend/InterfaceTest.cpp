// The front end's Interface: extensions from content types, opening, progress and cancelling.
#include "Interface.h"

#include "MIMEPage.h"

#include "RecordingListener.h"
#include "TestDirectory.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VelbrinGlobals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

// Each test runs in its own directory. The interface starts each test with a job reporting to
// listener_ and with opening turned off, and the opener records paths relative to the directory
// where the test began.
class InterfaceTest : public test::TestDirectory {
protected:
    void SetUp() override
    {
        TestDirectory::SetUp();
        interface_.setJob(&listener_, false);
        // The opener gets absolute paths: it runs in whatever the current directory is.
        const std::string here = Vek::currentDirectory() + "/";
        interface_.setOpener([this, here](const std::string& path) {
            EXPECT_TRUE(path.starts_with(here)) << path;
            // std::min stops substr from throwing out_of_range when a path is shorter than the
            // prefix. The failed expectation above has already reported it.
            opened_.push_back(path.substr(std::min(here.size(), path.size())));
        });
    }

    void TearDown() override
    {
        gCancelFlag = false;
        TestDirectory::TearDown();
    }

    Interface interface_;
    test::RecordingListener listener_;
    std::vector<std::string> opened_;
};

TEST_F(InterfaceTest, FileWithoutExtensionGetsOneFromItsContentType)
{
    // Each case gives the decoded path and its content type, an optional file already holding the
    // target name, the name fileDecoded must return and why.
    const struct {
        const char* path;
        const char* contentType;
        const char* taken; // a file that already exists, or ""
        const char* final;
        const char* why;
    } kCases[] = {
        {"part1", "image/gif", "", "part1.gif", "from the MIME database"},
        {"part1", "image/gif", "part1.gif", "part1-1.gif", "the name with extension is taken"},
        {"part1", "IMAGE/GIF", "", "part1.gif", "content types ignore case"},
        {"sub/part1", "image/gif", "", "sub/part1.gif", "stays in its directory"},
        {"attach", "application/x-foo", "", "attach.foo", "unknown type: subtype without x-"},
        {"attach", "application/x-", "", "attach", "a subtype of only x- gives nothing"},
        {"attach", "noslash", "", "attach", "no slash keeps the name"},
        {"attach", "", "", "attach", "no content type keeps the name"},
        {"photo.jpg", "image/gif", "", "photo.jpg", "an extension is kept"},
        {"notes.longsuffix", "application/x-foo", "", "notes.longsuffix.foo",
         "8 characters after the dot are no extension"},
        {"evil", "x/../../up", "", "evil...-..-up", "a slash in the type cannot leave the directory"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // sub is removed after each case, so it is made again before every write.
        std::filesystem::create_directories("sub");
        write(c.path, "data");
        if (*c.taken)
            write(c.taken, "older");
        listener_.events.clear();

        EXPECT_EQ(interface_.fileDecoded(c.path, c.contentType, false), c.final);
        EXPECT_EQ(read(c.final), "data");
        // The original path is gone unless the name did not change.
        EXPECT_EQ(std::filesystem::exists(c.path), std::string(c.path) == c.final);
        // Exactly one "extracted" event is sent, naming the file under its final name.
        EXPECT_EQ(listener_.events, std::vector<std::string>{std::string("extracted ") + c.final});

        std::filesystem::remove_all("sub");
        std::filesystem::remove(c.final);
        if (*c.taken)
            std::filesystem::remove(c.taken);
    }
}

TEST_F(InterfaceTest, OpensOnlyMarkedFilesWhenTheUserAskedForIt)
{
    const struct {
        bool marked;
        bool preference;
    } kCases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "marked " << c.marked << ", preference " << c.preference);
        opened_.clear();
        write("part1", "data");
        interface_.setJob(&listener_, c.preference);
        interface_.fileDecoded("part1", "image/gif", c.marked);
        // The renamed file is the one opened.
        EXPECT_EQ(opened_,
                  c.marked && c.preference ? std::vector<std::string>{"part1.gif"} : std::vector<std::string>{});
        std::filesystem::remove("part1.gif");
    }
}

TEST_F(InterfaceTest, ActiveContentFromEncodedDataIsNeverOpened)
{
    const struct {
        const char* name;
        const char* content;
        const char* contentType;
        bool executable;
        bool opened;
        const char* why;
    } kCases[] = {
        {"index.htm", "<html></html>", MIMEPage::kContentType, false, true, "the program's own page"},
        {"index.htm", "<html></html>", "text/html", false, false, "HTML from a mail"},
        {"a.txt", "hello", "TEXT/HTML; charset=utf-8", false, false, "by its type, any case, with parameters"},
        {"page.XHTML", "x", "", false, false, "by its extension, any case"},
        {"logo.svg", "<svg/>", "", false, false, "SVG"},
        {"notes", "#!/bin/sh\necho hi\n", "", false, false, "a script known by its content"},
        {"feed", "<?xml version=\"1.0\"?><rss version=\"2.0\"></rss>", "", false, false, "XML by its content"},
        {"tool", "data", "", true, false, "marked executable"},
        {"photo.jpg", "\xFF\xD8\xFF\xE0", "image/jpeg", false, true, "a picture"},
        {"report.pdf", "%PDF-1.4\n", "application/pdf", false, true, "a document"},
    };
    // Opening is on for every case, so only the file's kind decides whether it opens.
    interface_.setJob(&listener_, true);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        opened_.clear();
        listener_.events.clear();
        write(c.name, c.content);
        if (c.executable)
            std::filesystem::permissions(c.name, std::filesystem::perms::owner_exec,
                                         std::filesystem::perm_options::add);
        interface_.fileDecoded(c.name, c.contentType, true);
        EXPECT_EQ(opened_, c.opened ? std::vector<std::string>{c.name} : std::vector<std::string>{});
        // The file is extracted either way; the one not opened gets a line of its own.
        ASSERT_EQ(listener_.events.size(), c.opened ? 1u : 2u);
        if (!c.opened) {
            EXPECT_NE(listener_.events.back().find("\"" + std::string(c.name) + "\" was not opened"), std::string::npos)
                << listener_.events.back();
        }
        std::filesystem::remove(c.name);
    }
}

TEST_F(InterfaceTest, OpensAtMostEightFilesOfAJobAndSaysHowManyWereNot)
{
    // An archive of many files marked for opening must not start a program for each.
    interface_.setJob(&listener_, true);
    // Three files past the limit, each marked and with opening on.
    for (int i = 0; i < Interface::kOpenLimit + 3; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        write(name, "data");
        interface_.fileDecoded(name, "", true);
    }
    EXPECT_EQ(opened_.size(), static_cast<std::size_t>(Interface::kOpenLimit));
    EXPECT_EQ(opened_.back(), "f7.txt");
    // Ending the job with a null listener is what makes the interface report how many files were
    // not opened.
    interface_.setJob(nullptr, false);
    EXPECT_EQ(listener_.events.back(), "error 3 more decoded files were not opened: at most 8 are opened per input");

    // The next job opens afresh, and a job within the limit says nothing.
    const std::size_t events = listener_.events.size();
    interface_.setJob(&listener_, true);
    interface_.fileDecoded("f0.txt", "", true);
    interface_.setJob(nullptr, false);
    EXPECT_EQ(opened_.size(), static_cast<std::size_t>(Interface::kOpenLimit) + 1);
    EXPECT_EQ(listener_.events.size(), events + 1);
}

TEST_F(InterfaceTest, ProgressIsStoredUntilACancelThrows)
{
    // The value goes both to the global gProgressValue and to the job's listener.
    interface_.progress(42.5);
    EXPECT_EQ(gProgressValue, 42.5);
    EXPECT_EQ(listener_.progress, std::vector<double>{42.5});

    // With cancel set, progress throws CancelError before storing or reporting, so the earlier
    // 42.5 remains in both places.
    gCancelFlag = true;
    try {
        interface_.progress(50.0);
        FAIL() << "no CancelError";
    } catch (const CancelError& error) {
        EXPECT_STREQ(error.what(), "Decoding cancelled at user request");
    }
    EXPECT_EQ(gProgressValue, 42.5);
    EXPECT_EQ(listener_.progress.size(), 1u);
}

TEST_F(InterfaceTest, WithoutListenerFilesAreStillRenamed)
{
    // With no listener nothing is reported, but the rename and the opening still happen.
    interface_.setJob(nullptr, true);
    write("part1", "data");
    EXPECT_EQ(interface_.fileDecoded("part1", "text/plain", true), "part1.txt");
    EXPECT_EQ(opened_, std::vector<std::string>{"part1.txt"});
}

} // namespace
