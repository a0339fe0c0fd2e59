// File naming, the file services and the refusals of the safe output functions.
#include "VekFileSystem.h"
#include "VekOutputFolder.h"
#include "VekError.h"
#include "Vekfilebuf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every test runs in a fresh directory under /tmp that is removed afterwards.
class FileSystemTest : public ::testing::Test {
protected:
    // SetUp records the working directory, makes a fresh directory from the pattern and changes
    // into it, so every relative path a test uses lands inside that directory. A failed assertion
    // here stops the test before it touches anything.
    void SetUp() override
    {
        // getcwd returns null when the path does not fit the buffer, and the assertion turns that
        // into a test failure rather than a garbled path.
        char here[PATH_MAX];
        ASSERT_NE(::getcwd(here, sizeof here), nullptr);
        previous_ = here;
        // mkdtemp rewrites the six X characters in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/velbrin-fs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_EQ(::chdir(root_.c_str()), 0);
    }

    // Changing back comes first, so the process is no longer inside the tree that remove_all
    // deletes and the next SetUp starts from a directory that still exists.
    void TearDown() override
    {
        ASSERT_EQ(::chdir(previous_.c_str()), 0);
        std::filesystem::remove_all(root_);
    }

    // The temporary stream is closed at the end of the statement, so a read right after it sees
    // every byte. The default content "x" makes a non-empty file.
    static void write(const std::string& path, const std::string& content = "x")
    {
        std::ofstream(path, std::ios::binary) << content;
    }

    // Returns the whole file byte for byte. A missing file gives an empty string.
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Creates a symbolic link at path whose text is target. The target need not exist, which lets
    // the tests make dangling links.
    static void link(const std::string& target, const std::string& path)
    {
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    }

    // root_ is the absolute path of the test directory, used where a test needs an absolute path
    // or changes into a subdirectory.
    std::string root_;

private:
    // previous_ is restored in TearDown.
    std::string previous_;
};

using FileSystemNamingTest = FileSystemTest;
using FileSystemSafeOutputTest = FileSystemTest;

TEST(FileSystemNaming, SanitiseFileName)
{
    const std::string stem98(98, 'n');
    // Each case pairs an input with the expected name and a reason that SCOPED_TRACE prints on
    // failure. The long cases show an 80-byte limit. For example, 95 'p' plus ".jpeg" is 100
    // bytes, and keeping the extension leaves room for 75 stem bytes. 91 'q' plus ".abcdefgh" has
    // no extension, so it is cut flat to 80. 79 'r' plus "." ends its cut in a dot, which then
    // becomes "_". 90 'v' plus ".parts" becomes 72 + 6 + 2 = 80 bytes once "-1" is added.
    const struct {
        std::string in;
        std::string out;
        const char* why;
    } kCases[] = {
        {"", "Untitled", "empty name takes the catalogue's text"},
        {"a/b:c?.txt", "a-b-c-.txt", "forbidden characters"},
        {"\"*/:<>?\\|x", "---------x", "all nine forbidden characters"},
        {"dir/", "dir", "a trailing separator goes before replacing"},
        {"a\tb\x01\x1b[2J\x07\x7f\xe9\xff", "a-b--[2J--\xe9\xff", "control characters go, high bytes stay"},
        {std::string("ok\0/../x", 8), "ok--..-x", "a NUL goes like a separator"},
        {"a\nb\rc.txt", "a-b-c.txt", "line breaks would forge log lines"},
        {"invoice\xE2\x80\xAE"
         "fdp.exe",
         "invoice-fdp.exe", "a right-to-left override would show exe.pdf"},
        {"a\xE2\x81\xA6"
         "b\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C\xC2\x9B"
         "c\xE2\x80\xA8",
         "a-b----c-", "isolates, marks, a C1 control and a line separator"},
        {"\xE2\x80\x93 \xE2\x80\xAF\xC2\xA0\xD8\xA7", "\xE2\x80\x93 \xE2\x80\xAF\xC2\xA0\xD8\xA7",
         "their neighbours stay (dash, narrow and plain no-break spaces, alef)"},
        {"name.", "name_", "a trailing dot"},
        {".", "_", "never the current directory"},
        {"..", "._", "never the parent directory"},
        {std::string(95, 'p') + ".jpeg", std::string(75, 'p') + ".jpeg", "cut keeps the extension"},
        {std::string(91, 'q') + ".abcdefgh", std::string(80, 'q'), "8-character suffix is no extension"},
        {std::string(79, 'r') + "." + std::string(20, 's'), std::string(79, 'r') + "_", "cut ends in a dot"},
        {std::string(75, 'u') + "\xC3\xA9" + std::string(10, 'x') + ".pdf", std::string(75, 'u') + ".pdf",
         "a cut never splits a UTF-8 character"},
        {std::string(78, 'u') + "\xE2\x80\x93zzz", std::string(78, 'u'), "nor a three-byte one"},
        {std::string(79, 'l') + "\xE9\xE9\xE9", std::string(79, 'l') + "\xE9", "bytes that are not UTF-8 are cut flat"},
        {"Gamma.parts", "Gamma.parts-1", "a segment store's name is kept for the stores"},
        {"x.PARTS", "x.PARTS-1", "whatever its case"},
        {"x.parts.", "x.parts_", "a trailing dot already makes it another name"},
        {"a/b.parts", "a-b.parts-1", "also once made legal"},
        {std::string(90, 'v') + ".parts", std::string(72, 'v') + ".parts-1", "cut, then numbered within the limit"},
        {".parts", ".parts-1", "the suffix alone"},
        {"x.partsy", "x.partsy", "only the exact suffix"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Vek::sanitiseFileName(c.in), c.out);
    }
}

TEST(FileSystemNaming, SanitiseDirectoryNameCutsFlat)
{
    // Directory names keep no extension: 100 bytes are cut flat to 80 'd'.
    EXPECT_EQ(Vek::sanitiseDirectoryName(std::string(95, 'd') + ".jpeg"), std::string(80, 'd'));
    EXPECT_EQ(Vek::sanitiseDirectoryName(""), "Untitled");
    EXPECT_EQ(Vek::sanitiseDirectoryName("a:b."), "a-b_");
    EXPECT_EQ(Vek::sanitiseDirectoryName("Gamma.parts"), "Gamma.parts-1");
    // storeDirectoryName appends ".parts", the suffix that both sanitise functions number away, so
    // no sanitised user name can equal a store's name.
    EXPECT_EQ(Vek::storeDirectoryName("Gamma"), "Gamma.parts");
    // 79 bytes plus a two-byte character would make 81, so the whole character is dropped rather
    // than split.
    EXPECT_EQ(Vek::sanitiseDirectoryName(std::string(79, 'd') + "\xC3\xA9"), std::string(79, 'd'));
}

TEST(FileSystemNaming, SplittingPathsAndNames)
{
    const struct {
        const char* path;
        const char* directory;
        const char* name;
    } kPaths[] = {
        {"a\\b/c.txt", "a/b", "c.txt"},
        {"name", "", "name"},
        {"a/b/", "a", "b"},
        {"/x", "/", "x"},
    };
    // splitPath treats backslashes as separators, writes them back as "/", drops a trailing
    // separator before splitting, and keeps "/" as the directory of a root entry.
    for (const auto& c : kPaths) {
        SCOPED_TRACE(c.path);
        const auto parts = Vek::splitPath(c.path);
        EXPECT_EQ(parts.directory, c.directory);
        EXPECT_EQ(parts.name, c.name);
    }

    const struct {
        const char* name;
        const char* stem;
        const char* extension;
    } kNames[] = {
        {"archive.tar.gz", "archive.tar", "gz"},
        {".profile", ".profile", ""},
        {"notes.backup-old", "notes.backup-old", ""},
        {"seven.1234567", "seven", "1234567"},
        {"README", "README", ""},
    };
    // The extension is what follows the last dot, if that suffix is at most seven characters long
    // and has no '-'. A dot that begins the name starts no extension.
    for (const auto& c : kNames) {
        SCOPED_TRACE(c.name);
        const auto parts = Vek::splitExtension(c.name);
        EXPECT_EQ(parts.stem, c.stem);
        EXPECT_EQ(parts.extension, c.extension);
    }

    // A lone backslash normalises to "/". joinPath with an empty directory gives the bare name,
    // and it never doubles a separator.
    EXPECT_EQ(Vek::normalisePath("/"), "/");
    EXPECT_EQ(Vek::normalisePath("\\"), "/");
    EXPECT_EQ(Vek::joinPath("/", "x"), "/x");
    EXPECT_EQ(Vek::joinPath("", "x"), "x");
    EXPECT_EQ(Vek::joinPath("a\\", "x"), "a/x");
    // withSuffix appends only when the name does not already end with the suffix.
    EXPECT_EQ(Vek::withSuffix("link.lnk", ".lnk"), "link.lnk");
    EXPECT_EQ(Vek::withSuffix("link", ".lnk"), "link.lnk");
}

TEST_F(FileSystemNamingTest, UniquePathNumbersTakenNames)
{
    ::mkdir("d", 0777);
    write("x.tar.gz");
    write("README");
    write("d/a.txt");
    write("d/a-1.txt");
    // The dangling link has no target, yet its name is still counted as taken.
    link("nowhere", "dangling.txt");

    const struct {
        const char* path;
        const char* unique;
        const char* why;
    } kCases[] = {
        {"free.txt", "free.txt", "a free name stays"},
        {"x.tar.gz", "x.tar-1.gz", "number before the last extension"},
        {"README", "README-1", "no extension"},
        {"d/a.txt", "d/a-2.txt", "first free number, inside a directory"},
        {"dangling.txt", "dangling-1.txt", "a dangling link takes its name"},
        {"missing/a.txt", "missing/a.txt", "missing directory: unchanged"},
    };
    // The number goes before the last extension, and the first free number is used. In "d", -1 is
    // taken, so -2 comes back. A missing directory returns the path unchanged.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Vek::uniquePath(c.path), c.unique);
    }

    ::mkdir("x.tar.gz.d", 0777);
    // For a directory the number follows the whole name, dots included.
    EXPECT_EQ(Vek::uniqueDirectoryPath("x.tar.gz.d"), "x.tar.gz.d-1");
    write("temp");
    // temporaryPath numbers the base name "temp" the same way.
    EXPECT_EQ(Vek::temporaryPath(), "temp-1");
}

TEST_F(FileSystemNamingTest, UniquePathShortensLongStemsByTenthsOfN)
{
    // The stem is cut to 80 - n/10 - 2: 78 characters for n < 10, 77 below 20, 76 below 30.
    const std::string stem(79, 's');
    write(stem);
    // This fills names -1 to -24, each cut to the stem its own number allows, so the first free
    // name is -25. With n = 25 the stem is 80 - 2 - 2 = 76 bytes, and "-25" brings the name to 79.
    for (int n = 1; n < 25; ++n)
        write(stem.substr(0, n < 10 ? 78 : n < 20 ? 77 : 76) + "-" + std::to_string(n));
    EXPECT_EQ(Vek::uniquePath(stem), std::string(76, 's') + "-25");

    // 79 + 4 = 83 bytes is already over the limit. For n = 1 the stem gets 80 - 0 - 2 - 4 = 74
    // bytes, so the result is 74 's' plus "-1.txt", exactly 80.
    const std::string withExtension = stem + ".txt";
    write(withExtension);
    EXPECT_EQ(Vek::uniquePath(withExtension), std::string(74, 's') + "-1.txt");

    // The cut stem stays valid UTF-8.
    const std::string accented = std::string(77, 'u') + "\xC3\xA9";
    // 77 'u' plus a two-byte character is 79 bytes. The stem limit of 78 would fall inside the
    // character, so all of it goes.
    write(accented);
    EXPECT_EQ(Vek::uniquePath(accented), std::string(77, 'u') + "-1");
}

TEST_F(FileSystemNamingTest, UniquePathNeverGivesANameThatExists)
{
    // Past the 999 numbered names the numbering goes on; the digits then count in the length.
    // The numbering of a job's names is kept by its folders.
    const auto here = Vek::OutputFolder::current();
    const std::string longName = std::string(78, 'l') + ".txt";
    for (const std::string& name : {std::string("a"), longName}) {
        SCOPED_TRACE(name.substr(0, 10));
        std::string last;
        // Each name is written before the next request, so every one of the 1003 answers must
        // differ from every file already there.
        for (int i = 0; i < 1003; ++i) {
            last = here->uniquePath(name);
            ASSERT_FALSE(Vek::exists(last)) << "attempt " << i;
            if (i >= 999) {
                ASSERT_LE(last.size(), 80u) << last;
            }
            write(last);
        }
        // The first request returns the bare name, and request i returns suffix -i, so the last
        // one ends in -1002.
        EXPECT_TRUE(last.ends_with(name == "a" ? "-1002" : "-1002.txt")) << last;
    }
    // The same name asked again without making the file is the same name.
    EXPECT_EQ(here->uniquePath("a"), here->uniquePath("a"));
    // A number freed below the last one given is not reused while later ones exist.
    ::unlink("a-5");
    // After a-5 is removed, the folder still continues after its highest number.
    EXPECT_EQ(here->uniquePath("a"), "a-1003");
}

// The second argument to rename is a name in the source's directory: "b2.txt" lands in "a". A
// different directory is refused with InternalError, and an existing target with EEXIST, leaving
// that file untouched.
TEST_F(FileSystemTest, RenameStaysInItsDirectory)
{
    ::mkdir("a", 0777);
    write("a/b.txt", "one");
    write("a/taken.txt", "two");

    try {
        Vek::rename("a/b.txt", "c/b.txt");
        FAIL() << "moved to another directory";
    } catch (const Vek::InternalError& e) {
        EXPECT_EQ(e.key(), "invalidrenameerror");
        EXPECT_EQ(e.argument(), "a/b.txt -> c/b.txt");
    }

    try {
        Vek::rename("a/b.txt", "taken.txt");
        FAIL() << "replaced an existing file";
    } catch (const Vek::WindowsError& e) {
        EXPECT_EQ(e.errorCode(), EEXIST);
    }
    EXPECT_EQ(read("a/taken.txt"), "two");

    Vek::rename("a/b.txt", "b2.txt");
    EXPECT_FALSE(Vek::exists("a/b.txt"));
    EXPECT_EQ(read("a/b2.txt"), "one");
    // The source's backslash is normalised, and a target that repeats the same directory "a" is
    // accepted.
    Vek::rename("a\\b2.txt", "a/b3.txt");
    EXPECT_EQ(read("a/b3.txt"), "one");

    // A missing source is reported as a WindowsError.
    EXPECT_THROW(Vek::rename("a/missing.txt", "other.txt"), Vek::WindowsError);
}

TEST_F(FileSystemTest, DeleteFile)
{
    write("file");
    ::mkdir("empty", 0777);
    ::mkdir("full", 0777);
    write("full/inside");
    link("full/inside", "link");

    // A missing path is not an error.
    EXPECT_NO_THROW(Vek::deleteFile("missing"));
    Vek::deleteFile("file");
    // A trailing separator still removes the empty directory.
    Vek::deleteFile("empty/");
    // Only the link itself is removed.
    Vek::deleteFile("link");
    EXPECT_FALSE(Vek::exists("file"));
    EXPECT_FALSE(Vek::exists("empty"));
    EXPECT_FALSE(Vek::exists("link"));
    EXPECT_TRUE(Vek::exists("full/inside")) << "a link's target must survive";

    try {
        Vek::deleteFile("full");
        FAIL() << "removed a directory with contents";
    } catch (const Vek::OSError& e) {
        // A directory with contents is refused with ENOTEMPTY, and the error names the path as
        // given.
        EXPECT_EQ(e.errorCode(), ENOTEMPTY);
        EXPECT_EQ(e.argument(), "full");
    }
}

TEST_F(FileSystemTest, MakeDirectoriesKeepsTheCurrentDirectory)
{
    const std::string before = Vek::currentDirectory();
    // Mixed separators, an absolute path with a trailing slash, and a repeat over existing
    // directories all succeed.
    Vek::makeDirectories("x/y\\z");
    Vek::makeDirectories(root_ + "/abs/olute/");
    Vek::makeDirectories("x/y");
    EXPECT_EQ(Vek::currentDirectory(), before);
    EXPECT_TRUE(Vek::isDirectory("x/y/z"));
    EXPECT_TRUE(Vek::isDirectory("abs/olute"));

    write("file");
    // A file in the way gives a WindowsError keyed "windowserror" that names the whole requested
    // path. Even on failure the working directory stays where it was.
    try {
        Vek::makeDirectories("file/sub");
        FAIL() << "made a directory below a file";
    } catch (const Vek::WindowsError& e) {
        EXPECT_EQ(e.key(), "windowserror");
        EXPECT_EQ(e.argument(), "file/sub");
    }
    EXPECT_EQ(Vek::currentDirectory(), before);
}

TEST_F(FileSystemTest, QueriesAndListing)
{
    ::mkdir("d", 0777);
    write("d/one", "12345");
    write("d/two");
    link("one", "d/link");

    EXPECT_TRUE(Vek::exists("d/one"));
    EXPECT_FALSE(Vek::exists("d/three"));
    // A trailing backslash still names the directory.
    EXPECT_TRUE(Vek::isDirectory("d\\"));
    EXPECT_FALSE(Vek::isDirectory("d/one"));
    EXPECT_EQ(Vek::fileSize("d/one"), 5u);
    // A directory and a missing path both report size 0.
    EXPECT_EQ(Vek::fileSize("d"), 0u);
    EXPECT_EQ(Vek::fileSize("missing"), 0u);

    // Entries come back as paths that include the directory, the link among them, in no fixed
    // order, hence the sort.
    auto entries = Vek::listDirectory("d");
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"d/link", "d/one", "d/two"}));
    EXPECT_THROW(Vek::listDirectory("missing"), Vek::OSError);

    EXPECT_FALSE(Vek::currentUserName().empty());
    EXPECT_EQ(Vek::currentGroupName(), Vek::currentUserName());
}

TEST_F(FileSystemTest, FileTimes)
{
    write("file");
    const Vek::Time stamp(2011, 6, 15, 10, 20, 30, 123, 456);
    Vek::setModificationTime("file", stamp);
    // Fractional parts survive the round trip. Creation time is checked only to differ from the
    // default Time.
    EXPECT_EQ(Vek::modificationTime("file"), stamp);
    Vek::setCreationTime("file", Vek::Time(1999, 1, 1));
    EXPECT_NE(Vek::creationTime("file"), Vek::Time());

    // A missing file reads as the default Time. Setting its time is silently ignored and creates
    // nothing.
    EXPECT_EQ(Vek::modificationTime("missing"), Vek::Time());
    EXPECT_EQ(Vek::creationTime("missing"), Vek::Time());
    EXPECT_NO_THROW(Vek::setModificationTime("missing", stamp));
    EXPECT_FALSE(Vek::exists("missing"));

    // Setting a time through a link would reach its target, which may lie outside the output.
    write("target");
    const Vek::Time targetTime = Vek::modificationTime("target");
    link("target", "link");
    // The time lands on the link, so the target's time is unchanged.
    Vek::setModificationTime("link", stamp);
    EXPECT_EQ(Vek::modificationTime("target"), targetTime);
}

TEST_F(FileSystemTest, CreateLink)
{
    // ".lnk" is appended when missing, and the link's text is the target exactly as given.
    Vek::createLink("target.txt", "shortcut");
    char buffer[64] = {};
    ASSERT_GT(::readlink("shortcut.lnk", buffer, sizeof buffer - 1), 0);
    EXPECT_STREQ(buffer, "target.txt");

    Vek::createLink("target.txt", "twice.lnk");
    EXPECT_TRUE(Vek::exists("twice.lnk"));
    // An existing name and a missing directory are both skipped without an error.
    EXPECT_NO_THROW(Vek::createLink("other.txt", "twice.lnk")) << "an existing name is skipped quietly";
    EXPECT_NO_THROW(Vek::createLink("x", "missing/link"));

    ::mkdir("outside", 0777);
    link("outside", "hop");
    // A linked directory on the way is not followed, so nothing appears under "outside".
    EXPECT_NO_THROW(Vek::createLink("x", "hop/link"));
    EXPECT_FALSE(Vek::exists("outside/link.lnk"));

    try {
        // A path leaving the directory is refused with an error, not skipped.
        Vek::createLink("x", "../escape");
        FAIL() << "placed a link outside";
    } catch (const Vek::InternalError& e) {
        EXPECT_EQ(e.key(), "unsafepatherror");
    }
}

TEST_F(FileSystemSafeOutputTest, RefusesPathsThatLeaveTheOutputDirectory)
{
    ::mkdir("out", 0777);
    ::mkdir("out/a", 0777);
    // Working from "out" makes ".." reach root_, so an escape would create files the checks at the
    // end can see.
    ASSERT_EQ(::chdir("out"), 0);
    const std::string absolute = root_ + "/absolute.txt";

    // A faulty check must not create anything outside /tmp: "/etc/x" is only tried without O_CREAT.
    const struct {
        std::string path;
        int flags;
        const char* why;
    } kCases[] = {
        {"../x", O_WRONLY | O_CREAT, "parent directory"},
        {"a/../../x", O_WRONLY | O_CREAT, "parent directory further in"},
        {"a\\..\\..\\x", O_WRONLY | O_CREAT, "parent directory with backslashes"},
        {"/etc/x", O_WRONLY, "absolute path"},
        {absolute, O_WRONLY | O_CREAT, "absolute path into the current directory's parent"},
        {std::string("..\0x", 4), O_WRONLY | O_CREAT, "NUL hiding a parent directory"},
        {"a/x.parts/part 1", O_WRONLY | O_CREAT, "into a folder named as a segment store"},
        {"x.Parts", O_WRONLY | O_CREAT, "a file named as a segment store"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // close runs only if the open returned, and ADD_FAILURE then records the escape. A refusal
        // must carry the key "unsafepatherror" and the path as given.
        try {
            ::close(Vek::openOutputFile(c.path, c.flags));
            ADD_FAILURE() << "opened";
        } catch (const Vek::InternalError& e) {
            EXPECT_EQ(e.key(), "unsafepatherror");
            EXPECT_EQ(e.argument(), c.path);
        }
        // makeOutputDirectories is tried only on the cases allowed to create, so a failed check
        // cannot make "/etc/x".
        if (c.flags & O_CREAT) {
            EXPECT_THROW(Vek::makeOutputDirectories(c.path), Vek::InternalError);
        }
        EXPECT_THROW(Vek::OutputFolder::current()->folder(c.path, false), Vek::InternalError);
    }
    // Nothing may have been created in the directory above "out".
    EXPECT_FALSE(Vek::exists("../x"));
    EXPECT_FALSE(Vek::exists(absolute));
    EXPECT_FALSE(Vek::exists("../absolute.txt"));
}

TEST_F(FileSystemSafeOutputTest, NeverFollowsSymbolicLinks)
{
    ::mkdir("outside", 0777);
    write("outside/secret.txt", "keep");
    ::mkdir("out", 0777);
    ASSERT_EQ(::chdir("out"), 0);
    // hop links to a directory, victim to an existing file, and ghost to a file that does not
    // exist yet.
    link("../outside", "hop");
    link("../outside/secret.txt", "victim");
    link("../outside/new.txt", "ghost");

    // The helper fails when the call returns and otherwise accepts an OSError whose code is in the
    // list. A link met as the final component must give ELOOP. A link met on the way may be
    // reported as ELOOP or ENOTDIR.
    const auto expectOSError = [](const auto& call, std::initializer_list<int> codes) {
        try {
            call();
            ADD_FAILURE() << "followed a link";
        } catch (const Vek::OSError& e) {
            EXPECT_NE(std::find(codes.begin(), codes.end(), e.errorCode()), codes.end()) << e.errorCode();
        }
    };
    expectOSError([] { Vek::openOutputFile("hop/x", O_WRONLY | O_CREAT); }, {ELOOP, ENOTDIR});
    expectOSError([] { Vek::openOutputFile("victim", O_WRONLY | O_CREAT | O_TRUNC); }, {ELOOP});
    expectOSError([] { Vek::openOutputFile("ghost", O_WRONLY | O_CREAT); }, {ELOOP});
    expectOSError([] { Vek::makeOutputDirectories("hop/sub"); }, {ELOOP, ENOTDIR});
    expectOSError([] { Vek::makeOutputDirectories("hop"); }, {ELOOP, ENOTDIR});

    expectOSError([] { Vek::OutputFolder::current()->folder("hop", false); }, {ELOOP, ENOTDIR});
    expectOSError([] { Vek::OutputFolder::current()->folder("hop/sub"); }, {ELOOP, ENOTDIR});

    // The target outside keeps its content, and nothing new appears there.
    EXPECT_EQ(read("../outside/secret.txt"), "keep");
    EXPECT_FALSE(Vek::exists("../outside/x"));
    EXPECT_FALSE(Vek::exists("../outside/new.txt"));
    EXPECT_FALSE(Vek::exists("../outside/sub"));
}

TEST_F(FileSystemSafeOutputTest, RefusesWhatIsNotARegularFileWithoutWaiting)
{
    // Opened the usual way, a FIFO would wait here for a writer or a reader that never comes.
    ASSERT_EQ(::mkfifo("fifo", 0666), 0);
    ::mkdir("folder", 0777);
    for (const std::string path : {"fifo", "folder"}) {
        // Which error comes depends on the mode and the kind of object, so either catch branch
        // passes. An open that returns is the only failure.
        for (const int flags : {O_RDONLY, O_RDWR, O_WRONLY | O_CREAT | O_TRUNC}) {
            SCOPED_TRACE(path + " " + std::to_string(flags));
            try {
                ::close(Vek::openOutputFile(path, flags));
                ADD_FAILURE() << "opened";
            } catch (const Vek::OSError& e) {
                // Writing alone is refused by the system first: no reader, or a directory.
                EXPECT_TRUE(e.errorCode() == ENXIO || e.errorCode() == EISDIR) << e.errorCode();
            } catch (const Vek::InternalError& e) {
                EXPECT_EQ(e.key(), "notregularfileerror");
                EXPECT_EQ(e.argument(), path);
            }
        }
    }
    // The stream buffer's own open refuses the FIFO too, throwing rather than blocking.
    Vek::basic_filebuf index;
    EXPECT_THROW(index.openInOutput("fifo", std::ios_base::in), Vek::InternalError);

    // A regular file opens as before, in blocking mode.
    write("plain", "x");
    const int fd = Vek::openOutputFile("plain", O_RDONLY);
    // The descriptor of a regular file comes back without O_NONBLOCK.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
}

TEST_F(FileSystemSafeOutputTest, CreatesWithinTheOutputDirectory)
{
    Vek::makeOutputDirectories("p/q\\r");
    Vek::makeOutputDirectories("p/q");
    EXPECT_TRUE(Vek::isDirectory("p/q/r"));

    // A leading "./" is accepted.
    const int fd = Vek::openOutputFile("./p/q/file.txt", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "hi", 2), 2);
    ::close(fd);
    EXPECT_EQ(read("p/q/file.txt"), "hi");
    // O_EXCL on an existing file ends in an OSError.
    EXPECT_THROW(Vek::openOutputFile("p/q/file.txt", O_WRONLY | O_CREAT | O_EXCL), Vek::OSError);

    write("plain");
    try {
        Vek::makeOutputDirectories("plain/sub");
        FAIL() << "made a directory below a file";
    } catch (const Vek::OSError& e) {
        // Under a file the error is ENOTDIR and names the whole requested path.
        EXPECT_EQ(e.errorCode(), ENOTDIR);
        EXPECT_EQ(e.argument(), "plain/sub");
    }

    const std::string before = Vek::currentDirectory();
    // folder returns an absolute path below the current directory without changing into it.
    const auto below = Vek::OutputFolder::current()->folder("p/q", false);
    EXPECT_EQ(below->path(), before + "/p/q");
    EXPECT_EQ(Vek::currentDirectory(), before);
}

} // namespace
