// velbrin-decode over mail as people save it: mbox folders, mails cut short, digests, unclosed
// multiparts and text attachments, in the default configuration and without fancy MIME.
#include "DecodeCommand.h"
#include "TestDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// VELBRIN_FIXTURES is a string macro joined to the literal at compile time.
const std::string kMail = VELBRIN_FIXTURES "/mail/";

using Result = test::CommandResult;

// The two ways users run it: the defaults, and without the pages.
const std::vector<std::string> kModes = {"", "--no-fancy-mime"};

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search restarts after the text just inserted, so a replacement that contains from cannot
    // loop. Example: "a\nb" with "\n" → "\r\n" replaces at 1, then searches from 3 and stops.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Binary contents compared without printing them all.
::testing::AssertionResult same(const std::string& written, const std::string& expected)
{
    if (written == expected)
        return ::testing::AssertionSuccess();
    // With four iterators, mismatch stops at the end of the shorter string. When one is a prefix
    // of the other, the reported position is the shorter size.
    const auto differ = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << written.size() << " bytes instead of " << expected.size()
                                         << ", first difference at " << differ.first - written.begin();
}

// The exact warning line that a cut part gives on stdout, searched for whole.
std::string incomplete(const std::string& name)
{
    return "Warning: \"" + name + "\" is incomplete: the input ends before the end of its data\n";
}

class VelbrinDecodeMailTest : public test::TestDirectory {
protected:
    // Decodes work/input into a fresh out/ with the mode's option; the log lines on stdout.
    Result decode(const std::string& input, const std::string& content, const std::string& mode)
    {
        // Both folders are cleared so files() and pages() see only this run's output.
        fs::remove_all("work");
        fs::remove_all("out");
        fs::create_directory("work");
        write("work/" + input, content);
        // "-o ../out" is resolved from work/, the command's folder, and names the out folder
        // beside work/ that files() and pages() read.
        std::vector<std::string> arguments{"-o", "../out"};
        if (!mode.empty())
            arguments.push_back(mode);
        arguments.push_back(input);
        // LANG=C keeps the log lines in English whatever the tester's locale. out.txt and err.txt
        // land in root_.
        return test::runDecode(root_ + "/work", root_, arguments, {"LANG=C"});
    }

    // The files written, by name, wherever the pages put them (the pages themselves left out).
    static std::map<std::string, std::string> files()
    {
        // Files are keyed by bare file name, so two files of one name in different folders keep
        // only the one iterated last.
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator("out")) {
            if (entry.is_regular_file() && entry.path().filename() != "index.htm")
                found[entry.path().filename().string()] = read(entry.path().string());
        }
        return found;
    }

    // The pages written, by the name of their folder.
    static std::map<std::string, std::string> pages()
    {
        std::map<std::string, std::string> found;
        // Pages are keyed by the name of the folder holding index.htm, e.g. "text 1" for out/text
        // 1/index.htm.
        for (const auto& entry : fs::recursive_directory_iterator("out")) {
            if (entry.path().filename() == "index.htm")
                found[entry.path().parent_path().filename().string()] = read(entry.path().string());
        }
        return found;
    }
};

TEST_F(VelbrinDecodeMailTest, AMailboxOfSinglePartMailsGivesOneFilePerMail)
{
    // Python's mailbox puts an empty line before each "From " line; other writers do not.
    const struct {
        const char* folder;
        const char* prefix;
    } kFolders[] = {{"mbox-qp", "qp-"}, {"mbox-base64", "b64-"}};
    for (const auto& folder : kFolders) {
        const std::string written = read(kMail + folder.folder + ".mbox");
        for (const std::string& content :
             {written, replaceAll(written, "\n\nFrom MAILER-DAEMON", "\nFrom MAILER-DAEMON")}) {
            for (const std::string& mode : kModes) {
                SCOPED_TRACE(std::string(folder.folder) + (content == written ? "" : ", tight") + " " + mode);
                const Result result = decode("folder.mbox", content, mode);
                EXPECT_EQ(result.status, 0) << result.out;
                EXPECT_EQ(result.out.find("Warning"), std::string::npos) << result.out;
                const auto found = files();
                // One file per mail, and nothing else apart from the pages.
                EXPECT_EQ(found.size(), 3u);
                for (int i = 1; i <= 3; ++i) {
                    // E.g. prefix "qp-" and i = 2 give "qp-2.bin", compared with the fixture
                    // mbox-qp-2.bin.
                    const std::string name = folder.prefix + std::to_string(i) + ".bin";
                    ASSERT_EQ(found.count(name), 1u) << name;
                    EXPECT_TRUE(same(found.at(name), read(kMail + folder.folder + "-" + std::to_string(i) + ".bin")))
                        << name;
                }
            }
        }
    }
}

TEST_F(VelbrinDecodeMailTest, FragmentsAndTextMailsOfAMailboxStayApart)
{
    for (const std::string& mode : kModes) {
        SCOPED_TRACE(mode);
        // message/partial fragments from mpack, and a mail after them.
        Result result = decode("partial.mbox", read(kMail + "mbox-partial.mbox"), mode);
        EXPECT_EQ(result.status, 0) << result.out;
        auto found = files();
        // operator[] inserts an empty string for a missing name, so a file not written fails the
        // comparison instead of throwing.
        EXPECT_TRUE(same(found["joined.bin"], read(kMail + "mbox-partial.bin")));
        EXPECT_EQ(found["after-partial.bin"], read(kMail + "mbox-partial-3.bin"));

        // Quoted-printable text mails, one with a body line that the folder keeps as ">From ",
        // and a mail with an attachment after them.
        result = decode("text.mbox", read(kMail + "mbox-text.mbox"), mode);
        EXPECT_EQ(result.status, 0) << result.out;
        found = files();
        EXPECT_EQ(found["after.bin"], read(kMail + "mbox-text-3.bin"));
        // Pages exist only in the default mode, so the --no-fancy-mime pass ends here.
        if (!mode.empty())
            continue;
        const auto shown = pages();
        ASSERT_EQ(shown.count("text 1"), 1u);
        ASSERT_EQ(shown.count("text 2"), 1u);
        // The quoted ">From " line is shown escaped on the first mail's page, with its quoting
        // kept.
        EXPECT_NE(shown.at("text 1").find("&gt;From the start this line is text."), std::string::npos);
        EXPECT_EQ(shown.at("text 1").find("Deuxi"), std::string::npos) << shown.at("text 1");
        // The first page ends before the second mail: it holds neither that mail's text nor its
        // separator line.
        EXPECT_EQ(shown.at("text 1").find("MAILER-DAEMON"), std::string::npos) << shown.at("text 1");
        EXPECT_NE(shown.at("text 2").find("Deuxième mail"), std::string::npos) << shown.at("text 2");
    }
}

TEST_F(VelbrinDecodeMailTest, AFromLineOutsideAFolderOrNotDatedInsideAMultipartIsText)
{
    const std::string head = "From: a@example.com\nTo: b@example.com\nSubject: note\nMIME-Version: 1.0\n";
    const auto part = [](const std::string& text) { return "Content-Type: text/plain; name=\"note.txt\"\n\n" + text; };
    const std::string dated = "first\nFrom bob Sat Jan  3 01:05:34 1996\nlast\n";
    // In a folder a dated "From " line begins the next mail, wherever it stands.
    const std::string loose = "first\nFrom bob, on Saturday\nFrom here on\nlast\n";
    // The first case has no leading separator, so the dated line inside stays text. The second is
    // a folder, but its "From " lines carry no date and so stay text.
    const struct {
        std::string content;
        std::string text;
        const char* why;
    } kCases[] = {
        {head + part(dated), dated, "a single mail that is no folder"},
        {"From MAILER-DAEMON Sat Dec 12 10:00:00 2026\n" + head +
             "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n" + part(loose) + "\n--b--\n",
         loose, "a part of a multipart in a folder"},
    };
    for (const auto& c : kCases) {
        for (const std::string& mode : kModes) {
            SCOPED_TRACE(std::string(c.why) + " " + mode);
            const Result result = decode("note.eml", c.content, mode);
            EXPECT_EQ(result.status, 0) << result.out;
            // note.txt holds the text exactly, its "From " lines included.
            EXPECT_EQ(files()["note.txt"], c.text);
        }
    }
}

TEST_F(VelbrinDecodeMailTest, AMultipartMailCutShortInAMailboxEndsAtTheNextMail)
{
    // Three multipart mails from Python's mailbox; the second holds a multipart in its multipart.
    // In the cut folder it stops inside its last Base64 line, neither multipart closed.
    const std::vector<std::string> kWhole = {"attached-1.bin", "attached-2.bin", "inner-2a.bin", "attached-3.bin"};
    const auto variants = [](const std::string& written, bool cut) {
        std::vector<std::pair<std::string, std::string>> made{
            {written, "as written"},
            {replaceAll(written, "\n\nFrom MAILER-DAEMON", "\nFrom MAILER-DAEMON"), "tight"},
            {replaceAll(written, "\n", "\r\n"), "CR LF"},
        };
        if (cut) {
            // Without the half line, only the multiparts left open say that the mail was cut.
            const std::size_t next = written.find("\n\nFrom MAILER-DAEMON", written.find("inner-2b.bin"));
            // half is the start of the line that ends at next, so the cut drops the partial last
            // line and keeps the empty line and separator.
            const std::size_t half = written.rfind('\n', next - 1) + 1;
            made.emplace_back(written.substr(0, half) + written.substr(next), "cut at a line end");
        }
        return made;
    };
    for (const bool cut : {false, true}) {
        const std::string written = read(kMail + (cut ? "mbox-multipart-cut.mbox" : "mbox-multipart.mbox"));
        for (const auto& [content, how] : variants(written, cut)) {
            for (const std::string& mode : kModes) {
                SCOPED_TRACE(std::string(cut ? "cut, " : "whole, ") + how + " " + mode);
                const Result result = decode("folder.mbox", content, mode);
                auto found = files();
                for (const std::string& name : kWhole)
                    EXPECT_TRUE(same(found[name], read(kMail + "mbox-" + name))) << name;
                const std::string last = read(kMail + "mbox-inner-2b.bin");
                if (!cut) {
                    EXPECT_EQ(result.status, 0) << result.out;
                    EXPECT_EQ(result.out.find("Warning"), std::string::npos) << result.out;
                    EXPECT_TRUE(same(found["inner-2b.bin"], last));
                    continue;
                }
                EXPECT_EQ(result.status, 3) << result.out;
                // Said once, of the part that lost its end; nothing of the next mail went into it.
                EXPECT_EQ(result.out.find("Warning"), result.out.rfind("Warning")) << result.out;
                EXPECT_NE(result.out.find(incomplete("inner-2b.bin")), std::string::npos) << result.out;
                const std::string& begun = found["inner-2b.bin"];
                EXPECT_FALSE(begun.empty());
                // What was written must be a prefix of the whole file, so no bytes of the next
                // mail went into it.
                EXPECT_TRUE(same(begun, last.substr(0, begun.size())));
            }
        }
    }
}

TEST_F(VelbrinDecodeMailTest, DamagedMailsOfAMailboxEachKeepTheirPart)
{
    // Read line by line (no MIME header): a part that no delimiter ends stops at the next mail.
    for (const std::string& mode : kModes) {
        SCOPED_TRACE(mode);
        const Result result = decode("damaged.mbox", read(kMail + "mbox-damaged.mbox"), mode);
        EXPECT_EQ(result.status, 0) << result.out;
        auto found = files();
        EXPECT_TRUE(same(found["damaged-1.bin"], read(kMail + "mbox-damaged-1.bin")));
        EXPECT_TRUE(same(found["damaged-2.bin"], read(kMail + "mbox-damaged-2.bin")));
    }
}

TEST_F(VelbrinDecodeMailTest, AMailCutShortKeepsItsFileAndSaysItIsIncomplete)
{
    const std::string whole = read(kMail + "cut-multipart.eml");
    // The offset just after the empty line that ends the cut.bin part's header, where its Base64
    // body starts.
    const std::size_t base64 = whole.find("\n\n", whole.find("filename=\"cut.bin\"")) + 2;
    const std::size_t qp = whole.find("\n\n", whole.find("filename=\"cut-qp.bin\"")) + 2;
    // Cutting at the closing delimiter leaves the last part without an end.
    const std::size_t closing = whole.find("--cut-here--");
    // A single-part mail of each transfer encoding.
    const std::string single = "From: a@example.com\nTo: b@example.com\nSubject: single\nMIME-Version: 1.0\n"
                               "Content-Type: application/octet-stream; name=\"single.bin\"\n";
    // Dropping the last three bytes, "QK\n", leaves 14 Base64 characters: three whole groups and
    // two characters of a fourth.
    const std::string base64Single = single + "Content-Transfer-Encoding: base64\n\naGVsbG8gd29ybGQK\n";
    const std::string qpSingle = single + "Content-Transfer-Encoding: quoted-printable\n\nhello=20world=0A\n";
    const struct {
        std::string content;
        const char* name;
        const char* why;
    } kCases[] = {
        {whole.substr(0, base64 + 74), "cut.bin", "inside a Base64 group"},
        {whole.substr(0, base64 + 73 * 3), "cut.bin", "after a whole Base64 line"},
        {whole.substr(0, qp + 30), "cut-qp.bin", "inside a quoted-printable line"},
        {whole.substr(0, closing), "cut-qp.bin", "before the closing delimiter"},
        {base64Single.substr(0, base64Single.size() - 3), "single.bin", "a single part inside a Base64 group"},
        {qpSingle.substr(0, qpSingle.size() - 4), "single.bin", "a single part inside an escape"},
        {qpSingle.substr(0, qpSingle.size() - 1), "single.bin", "a single part without its last line end"},
        {replaceAll(qpSingle, "=0A\n", "=0A=\n"), "single.bin", "a single part ending in a soft line break"},
    };
    // Every cut case must give status 3, the incomplete warning naming its file, and the file
    // itself kept.
    for (const auto& c : kCases) {
        for (const std::string& mode : kModes) {
            SCOPED_TRACE(std::string(c.why) + " " + mode);
            const Result result = decode("cut.eml", c.content, mode);
            EXPECT_EQ(result.status, 3) << result.out;
            EXPECT_NE(result.out.find(incomplete(c.name)), std::string::npos) << result.out;
            EXPECT_EQ(files().count(c.name), 1u);
        }
    }
}

TEST_F(VelbrinDecodeMailTest, WholeMailsGiveNoWarning)
{
    const std::string whole = read(kMail + "cut-multipart.eml");
    const std::string single = "From: a@example.com\nTo: b@example.com\nSubject: single\nMIME-Version: 1.0\n"
                               "Content-Type: application/octet-stream; name=\"single.bin\"\n";
    // Each case ends its data properly, so no case may warn or give a non-zero status.
    const struct {
        std::string content;
        const char* why;
    } kCases[] = {
        {whole, "closed"},
        {whole + "\nAn epilogue after the closing delimiter.\n", "an epilogue"},
        {whole.substr(0, whole.size() - 1), "no line end after the closing delimiter"},
        {single + "Content-Transfer-Encoding: base64\n\naGVsbG8gd29ybGQK", "Base64 without its last line end"},
        {single + "Content-Transfer-Encoding: base64\n\naGVsbG8gd29ybGQ=\n", "padded Base64"},
        {single + "Content-Transfer-Encoding: quoted-printable\n\nhello=\nworld\n", "a soft line break inside"},
    };
    for (const auto& c : kCases) {
        for (const std::string& mode : kModes) {
            SCOPED_TRACE(std::string(c.why) + " " + mode);
            const Result result = decode("whole.eml", c.content, mode);
            EXPECT_EQ(result.status, 0) << result.out;
            EXPECT_EQ(result.out.find("Warning"), std::string::npos) << result.out;
        }
    }
}

TEST_F(VelbrinDecodeMailTest, AMultipartNeverClosedEndsAtTheDelimiterOfTheOneAroundIt)
{
    // A null inner means the fixture has no inner file to check; only the file after the unclosed
    // multipart is compared.
    const struct {
        const char* fixture;
        const char* inner;
        const char* innerContent;
        const char* after;
        const char* afterContent;
    } kCases[] = {
        {"forward-unclosed.eml", "inner.bin", "inside the forward\n", "outer.bin", "after the forward\n"},
        {"alternative-unclosed.eml", nullptr, nullptr, "after-alternative.bin", "after the alternative\n"},
    };
    for (const auto& c : kCases) {
        for (const std::string& mode : kModes) {
            SCOPED_TRACE(std::string(c.fixture) + " " + mode);
            const Result result = decode("mail.eml", read(kMail + c.fixture), mode);
            // Status 3 goes with the incomplete warning checked on the next line.
            EXPECT_EQ(result.status, 3) << result.out;
            EXPECT_NE(result.out.find("is incomplete"), std::string::npos) << result.out;
            auto found = files();
            if (c.inner) {
                EXPECT_EQ(found[c.inner], c.innerContent);
            }
            EXPECT_EQ(found[c.after], c.afterContent);
        }
    }
}

TEST_F(VelbrinDecodeMailTest, TheMailsOfADigestGiveTheirAttachments)
{
    for (const std::string& mode : kModes) {
        SCOPED_TRACE(mode);
        const Result result = decode("digest.eml", read(kMail + "digest.eml"), mode);
        EXPECT_EQ(result.status, 0) << result.out;
        auto found = files();
        EXPECT_EQ(found["entry-1.bin"], "attachment of entry 1\n");
        EXPECT_EQ(found["entry-2.bin"], "attachment of entry 2\n");
        // Checks that the digest writes no file of the name "Untitled".
        EXPECT_EQ(found.count("Untitled"), 0u);
        if (mode.empty()) {
            auto shown = pages();
            // Each digest entry gets a page of its own, keyed by its folder name.
            EXPECT_NE(shown["digest entry 1"].find("Entry 1 of the digest."), std::string::npos);
            EXPECT_NE(shown["digest entry 2"].find("Entry 2 of the digest."), std::string::npos);
        }
    }
}

TEST_F(VelbrinDecodeMailTest, TextAttachmentsKeepTheSendersBytes)
{
    // Sent with CR LF: the Base64 script keeps its bytes (a CR LF inside included), the
    // quoted-printable CSV and the 7 bit patch get LF line ends.
    for (const std::string& mode : kModes) {
        SCOPED_TRACE(mode);
        const Result result = decode("text.eml", read(kMail + "text-attachments.eml"), mode);
        EXPECT_EQ(result.status, 0) << result.out;
        auto found = files();
        // Each file is compared byte for byte with a fixture that holds the line ends the sender's
        // encoding should give.
        EXPECT_EQ(found["script.sh"], read(kMail + "text-script.sh"));
        EXPECT_EQ(found["notes.csv"], read(kMail + "text-notes.csv"));
        EXPECT_EQ(found["fix.diff"], read(kMail + "text-fix.diff"));
    }
}

} // namespace
