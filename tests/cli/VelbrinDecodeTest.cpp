// velbrin-decode as scripts see it: exit statuses, usage errors, log lines, languages and options.
#include "DecodeCommand.h"
#include "TestDirectory.h"
#include "yEncstreambuf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <pty.h>
#include <random>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

using Result = test::CommandResult;

class VelbrinDecodeTest : public test::TestDirectory {
protected:
    void SetUp() override
    {
        TestDirectory::SetUp();
        fs::create_directory("work");
        write("work/blank.txt", test::kBlank);
        write("work/noise.bin", test::kNoise);
        write("work/-x", test::kBlank);
    }

    // Runs the command in work/ with a language-neutral environment plus the given variables.
    // With errToTerminal, stderr is a pseudo-terminal instead of a file.
    Result run(const std::vector<std::string>& arguments, const std::vector<std::string>& variables = {},
               bool errToTerminal = false, const std::string& input = "/dev/null")
    {
        return test::runDecode(root_ + "/work", root_, arguments, variables, errToTerminal, input);
    }
};

// The line number depends on where the detector raises the error; the rest is exact.
const std::string kUnknownFormat = R"(Error at \[line [0-9]+, Decoder\.cpp\]: Unknown format)";

// The closing line on stderr.
std::string summary(int inputs, int files, int aborted, int warnings)
{
    return "Inputs: " + std::to_string(inputs) + ", files decoded: " + std::to_string(files) +
           ", jobs aborted: " + std::to_string(aborted) + ", warnings: " + std::to_string(warnings) + "\n";
}

const char kUsageEnd[] = "\nusage: velbrin-decode [options] PATH...\nTry 'velbrin-decode --help'.\n";
const char kHello[] = "begin 644 hello.txt\n&:&5L;&\\*\n`\nend\n";

TEST_F(VelbrinDecodeTest, UsageErrorsExitWithTwo)
{
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } kCases[] = {
        {{"-x", "blank.txt"}, "velbrin-decode: unknown option -x"},
        {{"--quiet=yes", "blank.txt"}, "velbrin-decode: unknown option --quiet=yes"},
        {{}, "velbrin-decode: no PATH given"},
        {{"-q"}, "velbrin-decode: no PATH given"},
        {{"-o"}, "velbrin-decode: option -o needs a directory"},
        {{"blank.txt", "--output-dir"}, "velbrin-decode: option --output-dir needs a directory"},
        {{"--output-dir=", "blank.txt"}, "velbrin-decode: option --output-dir needs a directory"},
        {{"--lang", "de", "blank.txt"}, "velbrin-decode: option --lang needs en or fr"},
        {{"blank.txt", "--lang"}, "velbrin-decode: option --lang needs en or fr"},
        {{"-qx", "blank.txt"}, "velbrin-decode: unknown option -x"},
        {{"--nope", "blank.txt"}, "velbrin-decode: unknown option --nope"},
        {{"--o", "x", "blank.txt"}, "velbrin-decode: option --o is ambiguous"},
        {{"-o", "", "blank.txt"}, "velbrin-decode: option -o needs a directory"},
        {{"-j", "x", "blank.txt"}, "velbrin-decode: option -j needs a number of jobs (0 for one per core)"},
        {{"--jobs", "-1", "blank.txt"}, "velbrin-decode: option --jobs needs a number of jobs (0 for one per core)"},
        {{"--jobs=2x", "blank.txt"}, "velbrin-decode: option --jobs needs a number of jobs (0 for one per core)"},
        {{"-qj", "", "blank.txt"}, "velbrin-decode: option -j needs a number of jobs (0 for one per core)"},
        {{"blank.txt", "-j"}, "velbrin-decode: option -j needs a number of jobs (0 for one per core)"},
        {{"-j99999999999", "blank.txt"}, "velbrin-decode: option -j needs a number of jobs (0 for one per core)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.message);
        const Result result = run(c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.message + std::string(kUsageEnd));
    }
}

TEST_F(VelbrinDecodeTest, UsageErrorsAndHelpFollowTheLanguage)
{
    // --lang counts wherever it stands, also after the error.
    Result result = run({"--bogus", "--lang", "fr", "blank.txt"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "velbrin-decode: option inconnue --bogus\nusage : velbrin-decode [options] CHEMIN...\n"
                          "Essayez « velbrin-decode --help ».\n");
    result = run({"-o"}, {"LANG=fr_FR.UTF-8"});
    EXPECT_TRUE(result.err.starts_with("velbrin-decode: l'option -o demande un dossier\n")) << result.err;

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help", "--lang=fr"}, std::vector<std::string>{"-h", "--la", "fr"}}) {
        result = run(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(result.out.starts_with("usage : velbrin-decode [options] CHEMIN...\nDécode les fichiers"))
            << result.out;
        EXPECT_NE(result.out.find("  -V, --version           affiche la version\n"), std::string::npos);
        EXPECT_NE(result.out.find("130 après Ctrl+C"), std::string::npos);
    }
}

TEST_F(VelbrinDecodeTest, HelpAndVersionGoToStdout)
{
    Result result = run({"blank.txt", "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with("usage: velbrin-decode [options] PATH...\n")) << result.out;
    EXPECT_NE(result.out.find("--output-dir DIR"), std::string::npos);
    EXPECT_NE(result.out.find("Exit status: 0 when"), std::string::npos);
    EXPECT_EQ(result.err, "");

    for (const char* option : {"--version", "-V", "--vers"}) {
        result = run({option});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "velbrin-decode " VELBRIN_VERSION "\n");
    }
}

TEST_F(VelbrinDecodeTest, OptionsAsGNUToolsTakeThem)
{
    const std::string log = "Decoding \"hello.uue\"...\n-> Extracted \"hello.txt\"\nDecoding \"hello.uue\" complete!\n";
    const struct {
        std::vector<std::string> arguments;
        bool quiet;
    } kCases[] = {
        {{"-qo", "../out", "hello.uue"}, true},
        {{"-q", "-o../out", "hello.uue"}, true},
        {{"-qo../out", "hello.uue"}, true},
        {{"hello.uue", "--output-dir=../out"}, false},
        {{"--out", "../out", "--qu", "hello.uue"}, true},
        {{"--no-f", "-o", "../out", "hello.uue"}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments[1]);
        fs::remove_all("out");
        write("work/hello.uue", kHello);
        const Result result = run(c.arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.quiet ? "" : log);
        EXPECT_EQ(result.err, c.quiet ? "" : summary(1, 1, 0, 0));
        EXPECT_EQ(read("out/hello.txt"), "hello\n");
    }
}

TEST_F(VelbrinDecodeTest, LogLinesAndExitStatus)
{
    // Patterns, because the error line holds a line number of the detector.
    const std::string blank = R"(Decoding "blank\.txt"\.\.\.\nDecoding "blank\.txt" complete!\n)";
    const std::string noiseFailure = kUnknownFormat + "\nDecoding \"noise\\.bin\" aborted!\n";
    // On stderr as GNU tools say it: the name, and the text without its place in the source.
    const std::string noiseMessage = "velbrin-decode: noise\\.bin: Unknown format\n";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
        const char* why;
    } kCases[] = {
        {{"blank.txt"}, 0, blank, summary(1, 0, 0, 0), "decoded: only the summary and no bar without a terminal"},
        {{"noise.bin", "blank.txt"},
         1,
         R"(Decoding "noise\.bin"\.\.\.\n)" + noiseFailure + blank,
         noiseMessage + summary(2, 0, 1, 0),
         "one failure aborts only its own job"},
        {{"-q", "blank.txt", "noise.bin"}, 1, noiseFailure, noiseMessage, "quiet: only the failure, no summary"},
        {{"--", "-x"},
         0,
         R"(Decoding "-x"\.\.\.\nDecoding "-x" complete!\n)",
         summary(1, 0, 0, 0),
         "after -- an option is a path"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const Result result = run(c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(std::regex_match(result.out, std::regex(c.out))) << result.out;
        EXPECT_TRUE(std::regex_match(result.err, std::regex(c.err))) << result.err;
    }
}

TEST_F(VelbrinDecodeTest, SpeaksTheUsersLanguage)
{
    const std::string french = "Décodage de «blank.txt»...\nDécodage de «blank.txt» terminé !\n";
    const std::string english = "Decoding \"blank.txt\"...\nDecoding \"blank.txt\" complete!\n";
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> variables;
        const std::string& out;
    } kCases[] = {
        {{"--lang", "fr", "blank.txt"}, {}, french},
        {{"blank.txt"}, {"LANG=fr_FR.UTF-8"}, french},
        {{"blank.txt"}, {"LC_ALL=fr_FR.UTF-8", "LANG=en_US.UTF-8"}, french},
        {{"--lang=en", "blank.txt"}, {"LANG=fr_FR.UTF-8"}, english},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.arguments.front() + (c.variables.empty() ? "" : " " + c.variables.front()));
        const Result result = run(c.arguments, c.variables);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.out);
    }

    const Result failed = run({"noise.bin"}, {"LANG=fr_FR.UTF-8"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "velbrin-decode: noise.bin: Format inconnu\n"
                          "Entrées : 1, fichiers décodés : 0, décodages avortés : 1, avertissements : 0\n");
    EXPECT_TRUE(std::regex_match(failed.out, std::regex(R"(Décodage de «noise\.bin»\.\.\.\n)"
                                                        R"(Erreur à \[ligne [0-9]+, Decoder\.cpp\]: Format inconnu\n)"
                                                        R"(Décodage de «noise\.bin» avorté !\n)")))
        << failed.out;
}

TEST_F(VelbrinDecodeTest, TheSummaryCountsInputsFilesAbortedJobsAndWarnings)
{
    const std::string whole = read(VELBRIN_FIXTURES "/multi/two-uu.uue");
    write("work/cut.uue", whole.substr(0, whole.size() - 1500));
    write("work/hello.uue", kHello);
    const std::vector<std::string> arguments{"-o", "../out", "hello.uue", "noise.bin", "cut.uue", "blank.txt"};
    Result result = run(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.ends_with(summary(4, 3, 1, 1))) << result.err;

    std::vector<std::string> french{"--lang", "fr"};
    french.insert(french.end(), arguments.begin(), arguments.end());
    result = run(french);
    EXPECT_TRUE(result.err.ends_with(
        "Entrées : 4, fichiers décodés : 3, décodages avortés : 1, avertissements : 1\n"))
        << result.err;
}

TEST_F(VelbrinDecodeTest, OptionsReachTheJobs)
{
    write("work/hello.uue", "begin 644 hello.txt\n&:&5L;&\\*\n`\nend\n");
    const Result result =
        run({"-o", "../out/a/b", "--timestamped", "--delete-originals", "blank.txt", "noise.bin", "hello.uue"});
    EXPECT_EQ(result.status, 1);
    // Only an input that gave something is deleted.
    EXPECT_FALSE(fs::exists("work/hello.uue"));
    EXPECT_TRUE(fs::exists("work/blank.txt"));
    EXPECT_TRUE(fs::exists("work/noise.bin"));
    // Each input gets its own folder inside the output directory, failed or not.
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator("out/a/b"))
        folders.push_back(entry.path().filename().string());
    ASSERT_EQ(folders.size(), 3u);
    // By the input's name: the jobs may fall into different seconds.
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return a.substr(15) < b.substr(15); });
    EXPECT_TRUE(std::regex_match(folders[0], std::regex("[0-9]{14} blank\\.txt"))) << folders[0];
    EXPECT_TRUE(std::regex_match(folders[1], std::regex("[0-9]{14} hello\\.uue"))) << folders[1];
    EXPECT_TRUE(std::regex_match(folders[2], std::regex("[0-9]{14} noise\\.bin"))) << folders[2];
}

TEST_F(VelbrinDecodeTest, DecodedFilesGoNextToTheInputOrIntoTheOutputDirectory)
{
    write("work/hello.uue", "begin 644 hello.txt\n&:&5L;&\\*\n`\nend\n");
    const std::string log = "Decoding \"hello.uue\"...\n-> Extracted \"hello.txt\"\nDecoding \"hello.uue\" complete!\n";

    Result result = run({"hello.uue"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, log);
    EXPECT_EQ(read("work/hello.txt"), "hello\n");

    result = run({"--output-dir=../out", "hello.uue"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, log);
    EXPECT_EQ(read("out/hello.txt"), "hello\n");

    // The path is the one in the output folder: a timestamped folder is part of it.
    result = run({"--timestamped", "hello.uue"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(std::regex_search(result.out, std::regex(R"(\n-> Extracted "[0-9]{14} hello\.uue/hello\.txt"\n)")))
        << result.out;
}

TEST_F(VelbrinDecodeTest, NamesWithoutExtensionGetTheMIMEDatabases)
{
    // The database comes from a module loaded on demand: "doc" is its word for msword, where the
    // subtype alone would give ".msword"; a type it does not know keeps the subtype rule.
    write("work/mail.eml", "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                           "--b\r\nContent-Type: application/msword; name=letter\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n"
                           "--b\r\nContent-Type: application/x-velbrin-test; name=data\r\n\r\nbytes\r\n--b--\r\n");
    const Result result = run({"--no-fancy-mime", "-o", "../out", "mail.eml"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.err, summary(1, 2, 0, 0));
    EXPECT_EQ(read("out/letter.doc"), "hello");
    EXPECT_EQ(read("out/data.velbrin-test"), "bytes");
}

TEST_F(VelbrinDecodeTest, OpenHandsXdgOpenTheAbsolutePathOfTheFile)
{
    write("work/hello.uue", "begin 644 hello.txt\n&:&5L;&\\*\n`\nend\n");
    fs::create_directory("bin");
    const std::string log = fs::absolute("opened.txt").string();
    write("bin/xdg-open", "#!/bin/sh\necho \"$PWD $1\" >> '" + log + "'\n");
    fs::permissions("bin/xdg-open", fs::perms::owner_all);
    const std::string path = "PATH=" + fs::absolute("bin").string() + ":" + std::getenv("PATH");
    const Result result = run({"--open", "-o", "../out", "hello.uue"}, {path});
    EXPECT_EQ(result.status, 0);
    // Started, not waited for; the shell makes the file before it writes the line.
    for (int i = 0; i < 500 && !(fs::exists("opened.txt") && read("opened.txt").ends_with("\n")); ++i)
        ::usleep(10000);
    // By its absolute path: it is started where the command runs.
    const std::string out = fs::absolute("out").lexically_normal().string();
    EXPECT_EQ(read("opened.txt"), fs::canonical("work").string() + " " + out + "/hello.txt\n");
}

TEST_F(VelbrinDecodeTest, OpenLeavesActiveFilesFromAMailClosedButOpensItsOwnPage)
{
    // HTML and SVG by type, a desktop entry by name, HTML without a name by its content; the
    // picture last, so that its line comes after any other.
    write("work/mail.eml", "MIME-Version: 1.0\r\nSubject: active\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                           "--b\r\nContent-Type: text/html; name=page.html\r\n\r\n<meta http-equiv=refresh>\r\n"
                           "--b\r\nContent-Type: image/svg+xml; name=logo\r\n\r\n<svg/>\r\n"
                           "--b\r\nContent-Type: application/octet-stream; name=tool.desktop\r\n\r\n[Desktop Entry]\r\n"
                           "--b\r\nContent-Type: application/octet-stream; name=readme\r\n\r\n"
                           "<!DOCTYPE html><html><body>hi</body></html>\r\n"
                           "--b\r\nContent-Type: image/png; name=a.png\r\n\r\npng\r\n--b--\r\n");
    fs::create_directory("bin");
    const std::string log = fs::absolute("opened.txt").string();
    write("bin/xdg-open", "#!/bin/sh\necho \"$1\" >> '" + log + "'\n");
    fs::permissions("bin/xdg-open", fs::perms::owner_all);
    const std::string path = "PATH=" + fs::absolute("bin").string() + ":" + std::getenv("PATH");
    const auto waitFor = [this](const std::string& last) {
        for (int i = 0; i < 500 && !(fs::exists("opened.txt") && read("opened.txt").ends_with(last + "\n")); ++i)
            ::usleep(10000);
        const std::string opened = read("opened.txt");
        fs::remove("opened.txt");
        return opened;
    };
    const Result parts = run({"--no-fancy-mime", "--open", "-o", "../out", "mail.eml"}, {path});
    EXPECT_EQ(parts.status, 0) << parts.out;
    for (const char* name : {"page.html", "logo.svg", "tool.desktop", "readme"})
        EXPECT_NE(
            parts.out.find("\"" + std::string(name) + "\" was not opened: it could run code or reach the network\n"),
            std::string::npos)
            << parts.out;
    EXPECT_EQ(waitFor("a.png"), fs::absolute("out/a.png").string() + "\n");
    // The page the program wrote is opened; the attachments are reached from it.
    const Result page = run({"--open", "-o", "../page", "mail.eml"}, {path});
    EXPECT_EQ(page.status, 0) << page.out;
    EXPECT_EQ(page.out.find("was not opened"), std::string::npos) << page.out;
    EXPECT_EQ(waitFor("active/index.htm"), fs::absolute("page/active/index.htm").string() + "\n");
}

TEST_F(VelbrinDecodeTest, FoldersExpandAndDotMeansTheCurrentFolder)
{
    fs::remove("work/noise.bin");
    fs::create_directory("work/inner");
    write("work/inner/more.txt", test::kBlank);
    const Result result = run({"."});
    EXPECT_EQ(result.status, 0);
    // The folder has no lines of its own; its files are named from it, in byte order.
    EXPECT_EQ(result.out, "Decoding \"work/-x\"...\nDecoding \"work/-x\" complete!\n"
                          "Decoding \"work/blank.txt\"...\nDecoding \"work/blank.txt\" complete!\n"
                          "Decoding \"work/inner/more.txt\"...\nDecoding \"work/inner/more.txt\" complete!\n");
    EXPECT_EQ(result.err, summary(3, 0, 0, 0));
}

TEST_F(VelbrinDecodeTest, FilesOfFoldersAreNamedFromTheFolderGivenAndPicturesHaveNothingToDecode)
{
    // Two folders with a mail of the same name, a picture, a sub-folder, and a name that byte
    // order puts first ("Zed" before "mail"), whatever the locale's collation says.
    for (const char* folder : {"work/d1", "work/d2/sub"})
        fs::create_directories(folder);
    for (const char* mail : {"work/d1/mail.uue", "work/d2/mail.uue", "work/d2/sub/mail.uue"})
        write(mail, kHello);
    write("work/d2/Zed.uue", "begin 644 zed.txt\n&:&5L;&\\*\n`\nend\n");
    write("work/d2/photo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01", 20));
    const std::string log = "Decoding \"d1/mail.uue\"...\n-> Extracted \"hello.txt\"\nDecoding \"d1/mail.uue\" complete!\n"
                            "Decoding \"d2/Zed.uue\"...\n-> Extracted \"zed.txt\"\nDecoding \"d2/Zed.uue\" complete!\n"
                            "Decoding \"d2/mail.uue\"...\n-> Extracted \"hello.txt\"\nDecoding \"d2/mail.uue\" complete!\n"
                            "Decoding \"d2/photo.png\"...\nNothing to decode in \"d2/photo.png\"\n"
                            "Decoding \"d2/photo.png\" complete!\n"
                            "Decoding \"d2/sub/mail.uue\"...\n-> Extracted \"hello.txt\"\n"
                            "Decoding \"d2/sub/mail.uue\" complete!\n";
    for (const char* mode : {"--fancy-mime", "--no-fancy-mime"}) {
        SCOPED_TRACE(mode);
        const Result result = run({mode, "d1", "d2"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, log);
        // Files are counted, folders are not.
        EXPECT_EQ(result.err, summary(5, 4, 0, 0));
        for (const char* output : {"work/d1/hello.txt", "work/d2/zed.txt", "work/d2/sub/hello.txt"})
            EXPECT_EQ(read(output), "hello\n");
        for (const char* output : {"work/d1/hello.txt", "work/d2/zed.txt", "work/d2/hello.txt", "work/d2/sub/hello.txt"})
            fs::remove(output);
    }

    // Parallel jobs name them alike; their blocks come in the order the jobs end.
    Result result = run({"-j", "2", "-o", "../out", "d1", "d2"});
    EXPECT_EQ(result.status, 0);
    for (const char* line : {"Decoding \"d1/mail.uue\" complete!\n", "Decoding \"d2/sub/mail.uue\" complete!\n",
                             "Nothing to decode in \"d2/photo.png\"\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line;
    EXPECT_EQ(result.err, summary(5, 4, 0, 0));

    // Named on the command line, the picture is a failure of its own.
    result = run({"d2/photo.png"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "velbrin-decode: photo.png: Unknown format\n" + summary(1, 0, 1, 0));
}

TEST_F(VelbrinDecodeTest, MessagesOnStderrReadAsGNUToolsWriteThem)
{
    Result result = run({"nope.uue", "blank.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "velbrin-decode: nope.uue: No such file or directory\n" + summary(2, 0, 1, 0));
    // The log keeps the window's form.
    EXPECT_TRUE(std::regex_search(result.out, std::regex(R"(\nError at \[line [0-9]+, [A-Za-z]+\.cpp\]: )"
                                                         R"(No such file or directory /\S+/work/nope\.uue\n)"
                                                         R"(Decoding "nope\.uue" aborted!\n)")))
        << result.out;

    // A warning names its input too; the text keeps its own words.
    const std::string whole = read(VELBRIN_FIXTURES "/multi/two-uu.uue");
    fs::create_directory("work/in");
    write("work/in/cut.uue", whole.substr(0, whole.size() - 1500));
    result = run({"-q", "in"});
    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(result.err.starts_with("velbrin-decode: in/cut.uue: Warning: ")) << result.err;
    EXPECT_EQ(result.err.find("  "), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("[line"), std::string::npos) << result.err;
}

TEST_F(VelbrinDecodeTest, AStdoutThatCannotBeWrittenFailsTheRun)
{
    write("work/hello.uue", kHello);
    const std::string command = std::string("cd work && '") + VELBRIN_DECODE_BINARY + "' ";
    const struct {
        const char* arguments;
        int status;
    } kCases[] = {
        {"hello.uue", 1},
        {"--help", 1},
        {"-j 2 hello.uue", 1},
        {"--bogus", 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.arguments);
        fs::remove("work/hello.txt");
        const int status = std::system((command + c.arguments + " >/dev/full 2>../err.txt").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        if (c.status == 1) {
            EXPECT_NE(read("err.txt").find("velbrin-decode: write error: No space left on device\n"), std::string::npos)
                << read("err.txt");
        }
    }
}

TEST_F(VelbrinDecodeTest, ProgressBarOnlyOnATerminalAndClearedBeforeEachLine)
{
    const Result result = run({"blank.txt"}, {}, true);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Decoding \"blank.txt\"...\nDecoding \"blank.txt\" complete!\n");
    EXPECT_NE(result.err.find("] 100% blank.txt"), std::string::npos) << result.err;
    // The terminal turns the summary's line end into CR LF.
    std::string closing = summary(1, 0, 0, 0);
    closing.insert(closing.size() - 1, "\r");
    EXPECT_TRUE(result.err.ends_with("\r\033[K" + closing)) << result.err;
}

} // namespace

namespace {

TEST_F(VelbrinDecodeTest, AnInputCutShortCompletesWithAWarningAndStatus3)
{
    // Two files from sharutils' uuencode, the second cut in the middle of its body.
    const std::string whole = read(VELBRIN_FIXTURES "/multi/two-uu.uue");
    write("work/cut.uue", whole.substr(0, whole.size() - 1500));
    const Result result = run({"cut.uue"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "Decoding \"cut.uue\"...\n-> Extracted \"one.txt\"\n-> Extracted \"two.bin\"\n"
                          "Warning: \"two.bin\" is incomplete: the input ends before the end of its data\n"
                          "Decoding \"cut.uue\" complete!\n");
    EXPECT_EQ(read("work/one.txt"), "first file\n");
    EXPECT_GT(fs::file_size("work/two.bin"), 1000u);
}

TEST_F(VelbrinDecodeTest, AFailedWriteRemovesTheFileItWasWriting)
{
    fs::copy_file(VELBRIN_FIXTURES "/multi/two-uu.uue", "work/two.uue");
    // Files larger than 2 KiB cannot be written (EFBIG), as on a full disk.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlimit small{2048, saved.rlim_max};
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Result result = run({"two.uue"});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read("work/one.txt"), "first file\n");
    EXPECT_FALSE(fs::exists("work/two.bin"));
    EXPECT_NE(result.out.find("Removed the incomplete file \"two.bin\"\n"), std::string::npos) << result.out;
    // The failed write names its file and the system's reason.
    EXPECT_TRUE(std::regex_search(result.out, std::regex(R"(Error at \[line [0-9]+, [A-Za-z]+\.cpp\]: )"
                                                         R"(Can't write "two\.bin": File too large\n)")))
        << result.out;
}

} // namespace

namespace {

// Split posts from real encoders, fed one article per run in several orders, as users run the
// program (no flag) and with fancy MIME off: every post joins in the output directory.
TEST_F(VelbrinDecodeTest, SplitPostsJoinInEitherModeAndAnyOrder)
{
    const std::string posts = VELBRIN_FIXTURES "/posts/";
    const std::string holiday = read(posts + "holiday.bin");
    const std::string mpack = VELBRIN_FIXTURES "/corpus/case-027-mime-partial-mpack/";
    const struct {
        std::vector<std::string> articles;
        bool oneInput; // all articles saved one after the other into one file
        const char* why;
    } kCases[] = {
        {{"yenc-3.msg", "yenc-1.msg", "yenc-2.msg"}, false, "uuenview -y articles, last first"},
        {{"yenc-2.msg", "yenc-3.msg", "yenc-1.msg"}, false, "uuenview -y articles, first last"},
        {{"uu-partial-3.msg", "uu-partial-1.msg", "uu-partial-5.msg", "uu-partial-2.msg", "uu-partial-4.msg"}, false,
         "uuenview -u message/partial fragments"},
        {{"uu-partial-5.msg", "uu-partial-4.msg", "uu-partial-3.msg", "uu-partial-2.msg", "uu-partial-1.msg"}, false,
         "uuenview -u fragments backwards"},
        {{"yenc-2.msg", "yenc-1.msg", "yenc-3.msg"}, true, "uuenview -y articles in one file"},
        {{"uu-partial-2.msg", "uu-partial-1.msg", "uu-partial-3.msg", "uu-partial-5.msg", "uu-partial-4.msg"}, true,
         "uuenview -u fragments in one file"},
    };
    for (const char* mode : {"", "--no-fancy-mime"}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + " " + mode);
            fs::remove_all("out");
            std::vector<std::string> inputs;
            for (const std::string& article : c.articles)
                inputs.push_back(posts + article);
            if (c.oneInput) {
                std::string all;
                for (const std::string& input : inputs)
                    all += read(input);
                write("work/all.msg", all);
                inputs = {"all.msg"};
            }
            for (const std::string& input : inputs) {
                std::vector<std::string> arguments{"-q", "-o", "../out", input};
                if (*mode)
                    arguments.insert(arguments.begin(), mode);
                EXPECT_EQ(run(arguments).status, 0) << input;
            }
            int joined = 0;
            for (const auto& entry : fs::recursive_directory_iterator("out")) {
                EXPECT_FALSE(entry.path().string().ends_with(".parts")) << entry.path();
                if (entry.path().filename() == "holiday.bin" && read(entry.path()) == holiday)
                    ++joined;
            }
            EXPECT_EQ(joined, 1);
        }
        // mpack's fragments, one after the other without an empty line between them.
        fs::remove_all("out");
        write("work/all.msg", read(mpack + "piece-2.msg") + read(mpack + "piece-3.msg") + read(mpack + "piece-1.msg"));
        std::vector<std::string> arguments{"-q", "-o", "../out", "all.msg"};
        if (*mode)
            arguments.insert(arguments.begin(), mode);
        EXPECT_EQ(run(arguments).status, 0);
        bool found = false;
        for (const auto& entry : fs::recursive_directory_iterator("out"))
            found |= entry.path().filename() == "big.dat" && fs::file_size(entry.path()) == 9000;
        EXPECT_TRUE(found) << mode;
    }
}

// How many files of that name below the folder hold exactly content; no store may be left there.
int countExact(const std::string& folder, const std::string& name, const std::string& content)
{
    int found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().string().ends_with(".parts")) << entry.path();
        if (entry.path().filename() == name && entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            found += bytes == content;
        }
    }
    return found;
}

// The .nfo and .sfv of a post, and UU and BinHex files with counted subjects: whole by their own
// data, so decoded at once, not kept for parts that will never come.
TEST_F(VelbrinDecodeTest, WholeFilesUnderCountedSubjectsAreDecoded)
{
    const std::string posts = VELBRIN_FIXTURES "/posts/";
    // The data fork of the BinHex file, as the file alone gives it.
    ASSERT_EQ(run({"-q", "-o", "../reference", VELBRIN_FIXTURES "/corpus/case-011-binhex-hfsutils-data/notes.hqx"})
                  .status,
              0);
    const struct {
        const char* article;
        const char* file;
        std::string original;
    } kCases[] = {
        {"whole-sfv.msg", "x.sfv", posts + "x.sfv"},         // "x.sfv" yEnc (1/1), a news article with From
        {"whole-nfo.msg", "x.nfo", posts + "x.nfo"},         // [1/2] - "x.nfo" yEnc, headers no MIME decoder takes
        {"whole-uu.msg", "notes.txt", posts + "notes.txt"},  // [1/3] - notes.txt, begin to end in one mail
        {"whole-hqx.msg", "Notes", root_ + "/reference/Notes"}, // [1/2] - notes.hqx, banner to closing colon
    };
    for (const char* mode : {"--fancy-mime", "--no-fancy-mime"}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.article) + " " + mode);
            fs::remove_all("out");
            const Result result = run({mode, "-o", "../out", posts + c.article});
            EXPECT_EQ(result.status, 0) << result.out;
            EXPECT_EQ(countExact("out", c.file, read(c.original)), 1) << result.out;
            // The mail's page lists the file and tells of no part waiting for others.
            for (const auto& entry : fs::recursive_directory_iterator("out")) {
                if (entry.path().filename() == "index.htm") {
                    EXPECT_EQ(read(entry.path()).find("was stored"), std::string::npos) << entry.path();
                }
            }
        }
    }
}

// Parts as splitters write them, in several orders: one run per part, all parts in one run, and
// all parts saved into one file.
TEST_F(VelbrinDecodeTest, SplittersPartsJoin)
{
    const std::string posts = VELBRIN_FIXTURES "/posts/";
    // InMails: each part sent as the text of a mail whose subject does not count.
    enum class Feed { RunEach, OneRun, OneFile, InMails };
    const struct {
        std::vector<std::string> parts;
        Feed feed;
        const char* file;
        const char* why;
    } kCases[] = {
        {{"bare.002", "bare.003", "bare.001"}, Feed::RunEach, "bare.bin", "uuenview -u bare parts"},
        {{"bare.003", "bare.001", "bare.002"}, Feed::OneRun, "bare.bin", "uuenview -u bare parts, one run"},
        {{"bare.002", "bare.001", "bare.003"}, Feed::OneFile, "bare.bin", "uuenview -u bare parts, one file"},
        {{"bare.003", "bare.001", "bare.002"}, Feed::InMails, "bare.bin", "uuenview -u bare parts in mails"},
        {{"chunks-3.msg", "chunks-1.msg", "chunks-2.msg"}, Feed::RunEach, "chunks.bin", "split, NAME - N of M"},
        {{"chunks.mbox"}, Feed::RunEach, "chunks.bin", "split mails saved in one mail folder"},
        {{"counted-3.ync", "counted-2.ync", "counted-1.ync"}, Feed::RunEach, "counted.bin", "yEnc total=, last first"},
    };
    for (const char* mode : {"--fancy-mime", "--no-fancy-mime"}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + " " + mode);
            fs::remove_all("out");
            std::vector<std::vector<std::string>> runs;
            if (c.feed == Feed::OneFile) {
                std::string all;
                for (const std::string& part : c.parts)
                    all += read(posts + part);
                write("work/all.txt", all);
                runs.push_back({"all.txt"});
            } else if (c.feed == Feed::InMails) {
                for (const std::string& part : c.parts) {
                    write("work/" + part + ".msg",
                          "From: a@example.org\nTo: b@example.org\nSubject: the files\n\n" + read(posts + part));
                    runs.push_back({part + ".msg"});
                }
            } else {
                for (const std::string& part : c.parts) {
                    if (c.feed == Feed::RunEach || runs.empty())
                        runs.emplace_back();
                    runs.back().push_back(posts + part);
                }
            }
            for (const std::vector<std::string>& inputs : runs) {
                std::vector<std::string> arguments{mode, "-q", "-o", "../out"};
                arguments.insert(arguments.end(), inputs.begin(), inputs.end());
                const Result result = run(arguments);
                EXPECT_EQ(result.status, 0) << result.err;
            }
            EXPECT_EQ(countExact("out", c.file, read(posts + c.file)), 1);
        }
    }
}

// A post whose parts cannot make the declared size is said as soon as its parts show it, and
// its joined file is said incomplete.
TEST_F(VelbrinDecodeTest, PostsThatCannotCompleteAreSaid)
{
    const std::string posts = VELBRIN_FIXTURES "/posts/";
    const struct Step {
        const char* part;
        int status;
        const char* said; // a line of the log, or nothing
    } kShort[] = {
        {"short-3.ync", 3, "Warning: the last part of \"short.bin\" ends at byte 11000 of 12000: the post cannot be "
                           "complete\n"},
        {"short-1.ync", 0, ""},
        {"short-2.ync", 3, "Warning: \"short.bin\" is incomplete: 11000 of 12000 bytes\n"},
    },
      kGapInOrder[] = {
          {"gap-1.ync", 0, ""},
          {"gap-2.ync", 0, ""},
          {"gap-3.ync", 3, "Warning: part 3 of \"gap.bin\" starts at byte 8001 where byte 7001 was due: the post "
                           "cannot be complete\n"},
      },
      kGapLastFirst[] = {
          {"gap-3.ync", 0, ""},
          {"gap-1.ync", 0, ""},
          {"gap-2.ync", 3, "Warning: \"gap.bin\" is incomplete: 11000 of 12000 bytes\n"},
      };
    const struct {
        const Step* steps;
        const char* joined;
        const char* why;
    } kCases[] = {
        {kShort, "out/short.bin", "last part short, last first"},
        {kGapInOrder, "out/gap.bin", "a gap, in order"},
        {kGapLastFirst, "out/gap.bin", "a gap, last first"},
    };
    for (const char* mode : {"--fancy-mime", "--no-fancy-mime"}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + " " + mode);
            fs::remove_all("out");
            for (int i = 0; i < 3; ++i) {
                const Step& step = c.steps[i];
                const Result result = run({mode, "-o", "../out", posts + step.part});
                EXPECT_EQ(result.status, step.status) << step.part << "\n" << result.out;
                EXPECT_NE(result.out.find(step.said), std::string::npos) << step.part << "\n" << result.out;
            }
            EXPECT_EQ(fs::file_size(c.joined), 11000u);
        }
    }
    // Both said when the parts come in order in one run.
    fs::remove_all("out");
    const Result result = run({"-o", "../out", posts + "gap-1.ync", posts + "gap-2.ync", posts + "gap-3.ync"});
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.out.find("part 3 of \"gap.bin\" starts at byte 8001"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\"gap.bin\" is incomplete: 11000 of 12000 bytes"), std::string::npos) << result.out;
}

// GNU tar's archive with the header of one member damaged, the first one included: that member
// is lost, as with tar -x, the others come out whole, and the damage is said with the archive's name.
TEST_F(VelbrinDecodeTest, DamagedTARHeadersAreSkippedAndSaid)
{
    const struct {
        std::size_t offset; // of a name byte, the checksum unchanged
        const char* lost;
    } kCases[] = {{1536 + 1, "two.txt"}, {1, "one.txt"}};
    for (const auto& c : kCases) {
        std::string archive = read(VELBRIN_FIXTURES "/tar/three.tar");
        archive[c.offset] ^= 0x20;
        write("work/damaged.tar", archive);
        for (const char* mode : {"--fancy-mime", "--no-fancy-mime"}) {
            SCOPED_TRACE(std::string(mode) + " " + c.lost);
            fs::remove_all("out");
            const Result result = run({mode, "-o", "../out", "damaged.tar"});
            EXPECT_EQ(result.status, 3) << result.out;
            EXPECT_NE(
                result.out.find("Warning: \"damaged.tar\" has a damaged TAR header: skipping to the next header\n"),
                std::string::npos)
                << result.out;
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator("out"))
                names.insert(entry.path().filename().string());
            std::set<std::string> expected{"one.txt", "two.txt", "three.txt"};
            expected.erase(c.lost);
            EXPECT_EQ(names, expected);
            EXPECT_EQ(read("out/three.txt"), "third member\n");
        }
    }
}

// GNU tar's archives: links made as tar makes them, kept inside, never written through; a member
// cut short by the end of the input is kept and said incomplete in place of "Extracted".
TEST_F(VelbrinDecodeTest, TARLinksAndAMemberCutShort)
{
    fs::copy_file(VELBRIN_FIXTURES "/tar/links.tar", "work/links.tar");
    fs::copy_file(VELBRIN_FIXTURES "/tar/cut-inside-member.tar", "work/cut.tar");
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"--no-fancy-mime"}}) {
        SCOPED_TRACE(mode.empty() ? "default" : mode[0]);
        fs::remove_all("out");
        std::vector<std::string> arguments = mode;
        arguments.insert(arguments.end(), {"-o", "../out", "links.tar", "cut.tar"});
        const Result result = run(arguments);
        EXPECT_EQ(result.status, 3) << result.out;
        EXPECT_EQ(result.out,
                  "Decoding \"links.tar\"...\n"
                  "-> Extracted \"dir/f.txt\"\n"
                  "Warning: the link \"dir/up\" was not made: its target \"../../etc\" is empty, absolute or leads "
                  "outside the output directory\n"
                  "Warning: the link \"dir/abs\" was not made: its target \"/etc/passwd\" is empty, absolute or leads "
                  "outside the output directory\n"
                  "-> Extracted \"hard\"\n"
                  "-> Extracted \"over/inside.txt\"\n"
                  "-> Extracted \"same\"\n"
                  "-> Extracted \"dir/s\"\n"
                  "Warning: the link \"over\" was not made: a later member of the archive took its name\n"
                  "Warning: the link \"same\" was not made: a later member of the archive took its name\n"
                  "Decoding \"links.tar\" complete!\n"
                  "Decoding \"cut.tar\"...\n"
                  "-> Extracted \"first.txt\"\n"
                  "Warning: \"big.bin\" is incomplete: the archive \"cut.tar\" ends after 1024 of its 3000 bytes\n"
                  "Decoding \"cut.tar\" complete!\n");
        EXPECT_EQ(fs::read_symlink("out/dir/s"), "f.txt");
        EXPECT_TRUE(fs::equivalent("out/hard", "out/dir/f.txt"));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status("out/over")));
        EXPECT_EQ(fs::file_size("out/big.bin"), 1024u);
    }
}

// A member over the size the system allows is skipped with a warning naming it, and the members
// after it come out; the archive completes with status 3.
TEST_F(VelbrinDecodeTest, ATARMemberTheSystemRefusesIsSkipped)
{
    fs::create_directory("members");
    write("members/big.bin", std::string(4096, 'b'));
    write("members/after.txt", "after\n");
    ASSERT_EQ(std::system("tar -C members -cf work/refused.tar big.bin after.txt"), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlimit small{2048, saved.rlim_max};
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Result result = run({"-o", "../out", "refused.tar"});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result.status, 3) << result.out;
    EXPECT_EQ(result.out, "Decoding \"refused.tar\"...\n"
                          "Warning: \"big.bin\" was not extracted: File too large\n"
                          "-> Extracted \"after.txt\"\n"
                          "Decoding \"refused.tar\" complete!\n");
    EXPECT_FALSE(fs::exists("out/big.bin"));
    EXPECT_EQ(read("out/after.txt"), "after\n");
}

TEST_F(VelbrinDecodeTest, ThePagesOfASplitPostSayWhatWasStoredAndLinkTheJoinedFile)
{
    const std::string mails = VELBRIN_FIXTURES "/corpus/case-029-uu-segmented-mails/";
    for (const char* mail : {"pic.2.eml", "pic.3.eml", "pic.1.eml"})
        EXPECT_EQ(run({"-q", "-o", "../out", mails + mail}).status, 0) << mail;
    // The joined file is in the output directory, beside the folders of the mails.
    EXPECT_TRUE(fs::is_regular_file("out/pic.bin"));
    EXPECT_NE(read("out/pic.bin (2-3)/index.htm").find("Part 2 of 3 of &quot;pic.bin&quot; was stored"),
              std::string::npos);
    EXPECT_NE(read("out/pic.bin (3-3)/index.htm").find("Part 3 of 3 of &quot;pic.bin&quot; was stored"),
              std::string::npos);
    const std::string last = read("out/pic.bin (1-3)/index.htm");
    EXPECT_NE(last.find("<A HREF=\"../pic.bin\" TARGET=new>pic.bin</A>"), std::string::npos) << last;
    EXPECT_EQ(last.find("was stored"), std::string::npos) << last;

    // The three mails in one folder file, as a mail client saves a thread: the empty line before
    // each mail ends the part before it.
    write("work/thread.mbox", read(mails + "pic.2.eml") + read(mails + "pic.1.eml") + read(mails + "pic.3.eml"));
    for (const char* mode : {"--fancy-mime", "--no-fancy-mime"}) {
        SCOPED_TRACE(mode);
        fs::remove_all("thread");
        EXPECT_EQ(run({"-q", mode, "-o", "../thread", "thread.mbox"}).status, 0);
        EXPECT_EQ(read("thread/pic.bin"), read("out/pic.bin"));
    }
}

TEST_F(VelbrinDecodeTest, TextOfAMailIsEscapedAndStrayBase64CostsAWarning)
{
    // As Python's email package writes them: a text part in Base64, and an attachment whose
    // Base64 a relay spoiled with a stray character.
    write("work/script.eml", "From: a@example.org\nTo: b@example.org\nSubject: script\nMIME-Version: 1.0\n"
                             "Content-Type: text/plain; charset=\"utf-8\"\nContent-Transfer-Encoding: base64\n\n"
                             "PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0PiAmIGJ5ZQo=\n");
    write("work/stray.eml", "From: a@example.org\nTo: b@example.org\nSubject: stray\nMIME-Version: 1.0\n"
                            "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
                            "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
                            "Content-Disposition: attachment; filename=\"data.bin\"\n\n"
                            "aGVsbG8gd29y.bGQgYW5k\nIG1vcmU=\n--b--\n");
    Result result = run({"-q", "-o", "../out", "script.eml"});
    EXPECT_EQ(result.status, 0);
    const std::string page = read("out/script/index.htm");
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; bye"), std::string::npos) << page;
    EXPECT_EQ(page.find("<script>"), std::string::npos) << page;

    result = run({"-o", "../out", "stray.eml"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(read("out/stray/data.bin"), "hello world and more");
    EXPECT_NE(result.out.find("Warning: \"data.bin\": 1 characters outside the Base64 alphabet were skipped"),
              std::string::npos)
        << result.out;
}

TEST_F(VelbrinDecodeTest, APlainTextGivesNothingAndIsNeverDeleted)
{
    write("work/notes.txt", "Just some notes\nwith nothing encoded in them\n");
    const Result result = run({"--delete-originals", "--open", "notes.txt"});
    EXPECT_EQ(result.status, 0);
    // No page is claimed for text that holds nothing, and the input stays.
    EXPECT_EQ(result.out, "Decoding \"notes.txt\"...\nDecoding \"notes.txt\" complete!\n");
    EXPECT_TRUE(fs::exists("work/notes.txt"));
}

} // namespace

namespace {

TEST_F(VelbrinDecodeTest, StandardInputAndPipesDecodeIntoTheCurrentFolderOrTheOutputDirectory)
{
    write("hello.uue", kHello);
    const std::string input = fs::absolute("hello.uue").string();
    const std::string log = "Decoding \"-\"...\n-> Extracted \"hello.txt\"\nDecoding \"-\" complete!\n";

    // "-" reads the standard input, as a mail client's "pipe message" gives it.
    Result result = run({"-"}, {}, false, input);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out, log);
    EXPECT_EQ(read("work/hello.txt"), "hello\n");

    result = run({"-qo", "../out", "-"}, {}, false, input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("out/hello.txt"), "hello\n");

    // Named as /dev/stdin, or through a process substitution (a pipe under /dev/fd): never next
    // to itself in /dev or /proc.
    fs::remove("work/hello.txt");
    result = run({"/dev/stdin"}, {}, false, input);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(read("work/hello.txt"), "hello\n");

    fs::remove("work/hello.txt");
    const std::string command = "cd work && " + std::string(VELBRIN_DECODE_BINARY) + " -q <(cat '" + input + "')";
    ASSERT_EQ(std::system(("bash -c \"" + command + "\"").c_str()), 0);
    EXPECT_EQ(read("work/hello.txt"), "hello\n");
}

// A UU file whose body arrives through a pipe, the second half only when the test says so.
class PipedInput {
public:
    PipedInput()
    {
        if (::pipe2(fds_, O_CLOEXEC) != 0)
            ADD_FAILURE() << "no pipe";
    }
    ~PipedInput()
    {
        closeWriter();
        if (fds_[0] >= 0)
            ::close(fds_[0]);
    }
    int reader() const { return fds_[0]; }
    // Once the program holds its own copy: its end then ends the pipe.
    void closeReader()
    {
        ::close(fds_[0]);
        fds_[0] = -1;
    }
    // Lines of 45 zero bytes each.
    void writeLines(int count)
    {
        const std::string line = "M" + std::string(60, '`') + "\n";
        std::string text;
        for (int i = 0; i < count; ++i)
            text += line;
        writeAll(text);
    }
    void writeAll(const std::string& text)
    {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fds_[1], text.data() + done, text.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
    void closeWriter()
    {
        if (fds_[1] >= 0)
            ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

// Feeds the program a UU file whose first half it reads before it waits for more, with out/big.bin
// open; returns once that file exists and the condition holds, or after ten seconds.
void feedHalfOfBigFile(PipedInput& input, const std::function<bool()>& condition = [] { return true; })
{
    std::thread writer([&] {
        input.writeAll("begin 644 big.bin\n");
        input.writeLines(4000);
    });
    for (int i = 0; i < 1000 && !(fs::exists("out/big.bin") && condition()); ++i)
        ::usleep(10000);
    writer.join();
}

// Starts the program reading the given descriptor, writing out.txt and err.txt in root; with
// ownGroup, as the leader of a process group of its own, as a shell starts a command.
pid_t spawnReading(const std::string& root, std::vector<std::string> arguments, int input, bool ownGroup = false)
{
    arguments.insert(arguments.begin(), VELBRIN_DECODE_BINARY);
    std::vector<char*> argv;
    for (std::string& word : arguments)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (root + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (root + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Whoever runs the tests may ignore Ctrl-C (a job in the background) or SIGHUP (nohup); the
    // program must not.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&interrupt, signal);
    posix_spawnattr_setsigdefault(&attributes, &interrupt);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | (ownGroup ? POSIX_SPAWN_SETPGROUP : 0));
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

TEST_F(VelbrinDecodeTest, CtrlCRemovesTheFileBeingWrittenAndEndsTheRunAsTheInterruptDoes)
{
    // The reader dies on SIGPIPE otherwise, should the program end first.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    // kill, a closed terminal and a stopped service end a run as Ctrl-C does.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::sigabbrev_np(signal));
        fs::remove_all("out");
        PipedInput input;
        const pid_t pid =
            spawnReading(root_, {"-o", root_ + "/out", "-", root_ + "/work/blank.txt"}, input.reader());
        ASSERT_GT(pid, 0);
        input.closeReader();

        feedHalfOfBigFile(input);
        EXPECT_TRUE(fs::exists("out/big.bin"));
        ASSERT_EQ(::kill(pid, signal), 0);
        // The cancel takes effect at the next read; what the program no longer reads fails to write.
        input.writeLines(2000);
        input.closeWriter();
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);

        // Ended by the signal, so a shell reports 128 + its number and a loop around the command stops.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_FALSE(fs::exists("out/big.bin"));
        const std::string out = read("out.txt");
        EXPECT_NE(out.find("Decoding cancelled at user request\nRemoved the incomplete file \"big.bin\"\n"
                           "Decoding \"-\" aborted!\n"),
                  std::string::npos)
            << out;
        // The rest of the run is dropped; the summary still closes it.
        EXPECT_EQ(out.find("blank.txt"), std::string::npos) << out;
        EXPECT_TRUE(read("err.txt").ends_with(summary(1, 0, 1, 0))) << read("err.txt");
    }
    std::signal(SIGPIPE, previous);
}

TEST_F(VelbrinDecodeTest, ControlCharactersInNamesAreShownEscaped)
{
    // An input name and a name inside the data that would clear the screen, retitle the
    // terminal and forge a log line.
    const std::string evil = "evil\x1b]0;owned\x07\x08\x7f.uue";
    write("work/" + evil, "begin 644 x\x1b[2Jy\x07.bin\n&:&5L;&\\*\n`\nend\n");
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "stderr a terminal" : "files");
        const Result result = run({"-o", "../out", evil}, {}, terminal);
        EXPECT_EQ(result.status, 0) << result.out;
        for (const std::string& text : {result.out, result.err}) {
            // Only the bar's own line clearing uses ESC.
            std::string rest = text;
            for (std::size_t at; (at = rest.find("\r\033[K")) != std::string::npos;)
                rest.erase(at, 4);
            EXPECT_EQ(rest.find_first_of(std::string("\x1b\x07\x08\x7f", 4)), std::string::npos) << rest;
        }
        EXPECT_NE(result.out.find("Decoding \"evil\\x1B]0;owned\\x07\\x08\\x7F.uue\"..."), std::string::npos)
            << result.out;
        if (terminal) {
            EXPECT_NE(result.err.find("100% evil\\x1B]0;owned"), std::string::npos) << result.err;
        }
    }
}

TEST_F(VelbrinDecodeTest, OpenStartsAtMostEightViewersPerInput)
{
    fs::create_directory("bin");
    const std::string log = fs::absolute("opened.txt").string();
    write("bin/xdg-open", "#!/bin/sh\necho \"$1\" >> '" + log + "'\n");
    fs::permissions("bin/xdg-open", fs::perms::owner_all);
    const std::string path = "PATH=" + fs::absolute("bin").string() + ":" + std::getenv("PATH");
    // A TAR archive from GNU tar, each member marked for opening.
    fs::create_directory("members");
    std::string names;
    // Passive files: a desktop entry or a page from the archive would not be opened at all.
    for (int i = 0; i < 12; ++i) {
        write("members/m" + std::to_string(i) + ".txt", "text\n");
        names += " m" + std::to_string(i) + ".txt";
    }
    ASSERT_EQ(std::system(("tar -C members -cf work/many.tar" + names).c_str()), 0);

    const Result result = run({"--open", "-o", "../out", "many.tar"}, {path});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("4 more decoded files were not opened: at most 8 are opened per input\n"),
              std::string::npos)
        << result.out;
    // Started, not waited for: wait for the eight, then a little for any more.
    const auto opened = [this] {
        const std::string text = read("opened.txt");
        return std::count(text.begin(), text.end(), '\n');
    };
    for (int i = 0; i < 500 && opened() < 8; ++i)
        ::usleep(10000);
    ::usleep(200000);
    EXPECT_EQ(opened(), 8) << read("opened.txt");
}

TEST_F(VelbrinDecodeTest, SystemErrorsReadInTheLanguageOfTheTexts)
{
    Result result = run({"missing.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("No such file or directory"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Windows"), std::string::npos) << result.out;

    const locale_t french = ::newlocale(LC_MESSAGES_MASK, "fr_FR.UTF-8", nullptr);
    if (french == nullptr)
        GTEST_SKIP() << "no French locale on this system (scripts/setup.sh makes fr_FR.UTF-8)";
    ::freelocale(french);
    result = run({"--lang", "fr", "missing.txt"});
    EXPECT_NE(result.out.find("Aucun fichier ou dossier de ce type"), std::string::npos) << result.out;
}

} // namespace

namespace {

// The blocks of a log printed under -j: each input's lines run from its start line to its end
// line with no line of another input between them. Returns the inputs' names in print order.
std::vector<std::string> logBlocks(const std::string& out)
{
    static const std::regex start(R"re(Decoding "(.*)"\.\.\.)re");
    static const std::regex end(R"re(Decoding "(.*)" (complete|aborted)!)re");
    std::vector<std::string> names;
    std::string open;
    std::istringstream lines(out);
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, start)) {
            EXPECT_EQ(open, "") << "the block of " << open << " is cut by " << line;
            open = match[1];
            names.push_back(open);
        } else if (std::regex_match(line, match, end)) {
            EXPECT_EQ(match[1], open) << line;
            open.clear();
        } else {
            EXPECT_NE(open, "") << "a line outside every block: " << line;
        }
    }
    EXPECT_EQ(open, "") << "not ended";
    return names;
}

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files below a folder whose content is the given bytes.
int copiesOf(const std::string& folder, const std::string& content)
{
    int copies = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.file_size() == content.size() && contentOf(entry.path()) == content)
            ++copies;
    }
    return copies;
}

// The processes whose parent is the given one.
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = contentOf(entry.path() / "stat");
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent)
            children.push_back(std::stoi(name));
    }
    return children;
}

// Gone, or a zombie that nobody reaps: it runs no more either way.
bool ended(pid_t pid)
{
    const std::string stat = contentOf("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

// Split posts from real encoders (yEnc articles of two posts, message/partial fragments of
// uuenview and mpack), every part its own file in one folder, decoded by four jobs as users run
// the program: whatever order the folder lists them in and however the jobs meet in the store,
// each post joins once, byte-exact, and the store is gone. A run with one job counts the same.
TEST_F(VelbrinDecodeTest, ParallelJobsJoinEachSplitPostOnceAndPrintEachInputAsOneBlock)
{
    const std::string posts = VELBRIN_FIXTURES "/posts/";
    const std::string mpack = VELBRIN_FIXTURES "/corpus/case-027-mime-partial-mpack/";
    std::vector<std::string> articles;
    for (const char* name : {"yenc-1.msg", "yenc-2.msg", "yenc-3.msg", "garden-yenc-1.msg", "garden-yenc-2.msg",
                             "garden-yenc-3.msg", "garden-yenc-4.msg", "uu-partial-1.msg", "uu-partial-2.msg",
                             "uu-partial-3.msg", "uu-partial-4.msg", "uu-partial-5.msg"})
        articles.push_back(posts + name);
    for (const char* name : {"piece-1.msg", "piece-2.msg", "piece-3.msg"})
        articles.push_back(mpack + name);
    const std::string holiday = read(posts + "holiday.bin");
    const std::string garden = read(posts + "garden.bin");

    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Names drawn from the seed, made in a shuffled order: the folder lists them in an order
        // of its own each time.
        std::mt19937 random(seed);
        std::vector<std::string> names;
        for (const std::string& article : articles)
            names.push_back(std::to_string(random() % 100000) + "-" + fs::path(article).filename().string());
        std::vector<std::size_t> order(articles.size());
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);

        Result results[2];
        std::string mpackOutputs[2];
        const char* const jobs[2] = {"4", "1"};
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(std::string("-j ") + jobs[pass]);
            fs::remove_all("work/posts");
            fs::create_directory("work/posts");
            for (const std::size_t i : order)
                fs::copy_file(articles[i], "work/posts/" + names[i]);
            results[pass] = run({"-j", jobs[pass], "posts"});

            std::vector<std::string> blocks = logBlocks(results[pass].out);
            ASSERT_FALSE(blocks.empty()) << results[pass].out;
            // Every article once, named from the folder; the folder has no block of its own.
            std::sort(blocks.begin(), blocks.end());
            std::vector<std::string> sorted;
            for (const std::string& name : names)
                sorted.push_back("posts/" + name);
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(blocks, sorted);

            // The uuenview posts of holiday.bin: one in yEnc articles, one in MIME fragments.
            EXPECT_EQ(copiesOf("work/posts", holiday), 2);
            EXPECT_EQ(copiesOf("work/posts", garden), 1);
            for (const auto& entry : fs::recursive_directory_iterator("work/posts")) {
                EXPECT_FALSE(entry.path().string().ends_with(".parts")) << entry.path();
                if (entry.path().filename().string().starts_with("big"))
                    mpackOutputs[pass] += read(entry.path());
            }
        }
        EXPECT_EQ(mpackOutputs[0].size(), 9000u);
        EXPECT_EQ(mpackOutputs[0], mpackOutputs[1]);
        EXPECT_EQ(results[0].status, 0);
        EXPECT_EQ(results[0].status, results[1].status);
        // The summary, and any failure, alike.
        EXPECT_EQ(results[0].err, results[1].err);
    }
}

// A run stopped between the last two steps of removing a joined post's store leaves its folder
// empty: a part of that post coming again removes it and says it came after the join.
TEST_F(VelbrinDecodeTest, AStoreLeftEmptyBesideItsJoinedFileIsRemovedByTheNextPart)
{
    const std::string posts = VELBRIN_FIXTURES "/posts/";
    for (const char* name : {"yenc-1.msg", "yenc-2.msg", "yenc-3.msg"})
        fs::copy_file(posts + name, std::string("work/") + name);
    ASSERT_EQ(run({"yenc-1.msg", "yenc-2.msg", "yenc-3.msg"}).status, 0);
    ASSERT_EQ(read("work/holiday.bin"), read(posts + "holiday.bin"));
    fs::create_directory("work/holiday.bin.parts");

    const Result result = run({"yenc-3.msg"});
    EXPECT_EQ(result.status, 3) << result.out;
    EXPECT_NE(result.out.find("Warning: part 3 came after its post was joined into \"holiday.bin\""), std::string::npos)
        << result.out;
    EXPECT_FALSE(fs::exists("work/holiday.bin.parts"));
    EXPECT_EQ(read("work/holiday.bin"), read(posts + "holiday.bin"));
}

// Part part of a yEnc post of data named name, cut every size bytes.
std::string yEncPart(const std::string& name, const std::string& data, int part, std::size_t size)
{
    const std::size_t first = static_cast<std::size_t>(part - 1) * size;
    const std::string piece = data.substr(first, size);
    std::stringstream body;
    {
        yEncstreambuf encoder(body.rdbuf());
        encoder.sputn(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    return "=ybegin part=" + std::to_string(part) + " total=" + std::to_string((data.size() + size - 1) / size) +
           " line=128 size=" + std::to_string(data.size()) + " name=" + name + "\r\n=ypart begin=" +
           std::to_string(first + 1) + " end=" + std::to_string(first + piece.size()) + "\r\n" + body.str() +
           "\r\n=yend size=" + std::to_string(piece.size()) + " part=" + std::to_string(part) + "\r\n";
}

// Bytes that no format detection takes for anything but themselves.
std::string binaryData(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    return data;
}

// Members of an archive whose paths lead into the folders of segment stores ("Gamma.parts/part 1",
// "alpha.bin.parts/index" and ".../joining") land beside them, never in them: the posts waiting
// there join byte-exact, and nothing the archive held is lost.
TEST_F(VelbrinDecodeTest, NothingDecodedLandsInASegmentStore)
{
    const std::string gamma = binaryData(5000, 1);
    const std::string alpha = binaryData(5000, 2);
    write("work/gamma-1.ync", yEncPart("Gamma", gamma, 1, 3000));
    write("work/gamma-2.ync", yEncPart("Gamma", gamma, 2, 3000));
    write("work/alpha-1.ync", yEncPart("alpha.bin", alpha, 1, 3000));
    write("work/alpha-2.ync", yEncPart("alpha.bin", alpha, 2, 3000));
    fs::copy_file(VELBRIN_FIXTURES "/tar/planted-stores.tar", "work/planted-stores.tar");

    Result result = run({"gamma-1.ync", "alpha-1.ync", "planted-stores.tar"});
    EXPECT_EQ(result.status, 0) << result.out;
    result = run({"gamma-2.ync", "alpha-2.ync"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(read("work/Gamma"), gamma);
    EXPECT_EQ(read("work/alpha.bin"), alpha);
    EXPECT_EQ(read("work/victim.txt"), "victim\n");
    EXPECT_EQ(read("work/Gamma.parts-1/part 1"), "PLANTED");
    EXPECT_EQ(read("work/alpha.bin.parts-1/joining"), "7\r\n.tmp.gone\r\nvictim.txt\r\n");
    for (const auto& entry : fs::recursive_directory_iterator("work"))
        EXPECT_FALSE(entry.path().string().ends_with(".parts")) << entry.path();
}

// Two posts that share a name, in either order and interleaved, each join to their own file: yEnc
// posts of two sizes, and UU mails of two part counts (in both MIME modes).
TEST_F(VelbrinDecodeTest, TwoPostsOfOneNameEachJoinToTheirOwnFile)
{
    const std::string first = binaryData(5000, 3);
    const std::string second = binaryData(4000, 4);
    const auto uuLines = [](const std::string& bytes) {
        std::string out;
        for (std::size_t i = 0; i < bytes.size(); i += 45) {
            const std::string line = bytes.substr(i, 45);
            out += static_cast<char>(32 + line.size());
            for (std::size_t k = 0; k < line.size(); k += 3) {
                const auto b = [&](std::size_t j) { return j < line.size() ? static_cast<unsigned char>(line[j]) : 0u; };
                const unsigned v = b(k) << 16 | b(k + 1) << 8 | b(k + 2);
                for (const int shift : {18, 12, 6, 0})
                    out += static_cast<char>((v >> shift & 63) == 0 ? '`' : 32 + (v >> shift & 63));
            }
            out += "\n";
        }
        return out;
    };
    // Mail part of a UU post of data in parts of 45-byte lines, 30 lines a part.
    const auto uuMail = [&](const std::string& data, int part) {
        const std::size_t size = 45 * 30;
        const std::size_t parts = (data.size() + size - 1) / size;
        std::string mail = "From: poster@example.org\nSubject: post.bin (" + std::to_string(part) + "/" +
                           std::to_string(parts) + ")\n\n";
        if (part == 1)
            mail += "begin 644 post.bin\n";
        mail += uuLines(data.substr(static_cast<std::size_t>(part - 1) * size, size));
        if (static_cast<std::size_t>(part) == parts)
            mail += "`\nend\n";
        return mail;
    };
    const struct {
        const char* why;
        std::vector<std::string> flags;
        std::function<std::string(const std::string&, int)> make;
        int parts[2];
    } kCases[] = {
        {"yEnc", {}, [](const std::string& data, int part) { return yEncPart("post.bin", data, part, 2000); }, {3, 2}},
        {"UU mails", {}, uuMail, {4, 3}},
        {"UU mails, pages off", {"--no-fancy-mime"}, uuMail, {4, 3}},
    };
    for (const auto& c : kCases) {
        for (const bool firstFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.why) + (firstFirst ? ", the longer post first" : ", the shorter post first"));
            fs::remove_all("work");
            fs::create_directory("work");
            std::vector<std::string> inputs;
            for (int i = 0; i < 4; ++i) {
                for (const int post : {firstFirst ? 0 : 1, firstFirst ? 1 : 0}) {
                    if (i >= c.parts[post])
                        continue;
                    const std::string name = "p" + std::to_string(post) + "-" + std::to_string(i + 1) + ".msg";
                    write("work/" + name, c.make(post == 0 ? first : second, i + 1));
                    inputs.push_back(name);
                }
            }
            std::vector<std::string> arguments = c.flags;
            arguments.insert(arguments.end(), inputs.begin(), inputs.end());
            const Result result = run(arguments);
            EXPECT_EQ(result.status, 0) << result.out;
            EXPECT_EQ(copiesOf("work", first), 1);
            EXPECT_EQ(copiesOf("work", second), 1);
            for (const auto& entry : fs::recursive_directory_iterator("work")) {
                EXPECT_FALSE(entry.path().string().ends_with(".parts")) << entry.path();
                // Nothing joined of both.
                if (entry.is_regular_file() && entry.path().filename().string().starts_with("post")) {
                    EXPECT_TRUE(read(entry.path()) == first || read(entry.path()) == second) << entry.path();
                }
            }
        }
    }
}

// Jobs that write a file of the same name into one folder at the same time each get a name of
// their own: mails that all attach "image001.jpg" (with pages off, so that one folder takes
// them all) and UU files that all hold "photo.jpg" (into the output directory in any mode).
TEST_F(VelbrinDecodeTest, ParallelJobsNeverWriteOverEachOthersFiles)
{
    constexpr int kInputs = 24;
    const auto payload = [](int i) { return "picture " + std::to_string(i) + std::string(3000 + i, 'x') + "\n"; };
    const auto base64 = [](const std::string& bytes) {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            const auto b = [&](std::size_t k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u; };
            const unsigned v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
            out += kAlphabet[v >> 18 & 63];
            out += kAlphabet[v >> 12 & 63];
            out += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
            out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
            if (out.size() % 77 == 76)
                out += "\n";
        }
        return out + "\n";
    };
    const auto uuencode = [](const std::string& bytes) {
        std::string out = "begin 644 photo.jpg\n";
        for (std::size_t i = 0; i < bytes.size(); i += 45) {
            const std::string line = bytes.substr(i, 45);
            out += static_cast<char>(32 + line.size());
            for (std::size_t k = 0; k < line.size(); k += 3) {
                const auto b = [&](std::size_t j) { return j < line.size() ? static_cast<unsigned char>(line[j]) : 0u; };
                const unsigned v = b(k) << 16 | b(k + 1) << 8 | b(k + 2);
                for (const int shift : {18, 12, 6, 0})
                    out += static_cast<char>((v >> shift & 63) == 0 ? '`' : 32 + (v >> shift & 63));
            }
            out += "\n";
        }
        return out + "`\nend\n";
    };
    const struct {
        const char* folder;
        std::vector<std::string> flags;
        const char* name;
    } kCases[] = {
        {"mails", {"--no-fancy-mime"}, "image001"},
        {"uu", {}, "photo"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.folder);
        fs::create_directories(std::string("work/") + c.folder + "/in");
        for (int i = 0; i < kInputs; ++i) {
            const std::string body = c.name == std::string("photo")
                                         ? uuencode(payload(i))
                                         : "From: a@example.org\nSubject: photo " + std::to_string(i) +
                                               "\nMIME-Version: 1.0\nContent-Type: image/jpeg; name=\"image001.jpg\"\n"
                                               "Content-Transfer-Encoding: base64\n\n" + base64(payload(i));
            write(std::string("work/") + c.folder + "/in/" + std::to_string(i) + ".txt", body);
        }
        std::vector<std::string> arguments = c.flags;
        for (const std::string& word :
             std::vector<std::string>{"-j", "4", "-o", std::string(c.folder) + "/out", std::string(c.folder) + "/in"})
            arguments.push_back(word);
        const Result result = run(arguments);
        EXPECT_EQ(result.status, 0) << result.out;
        std::multiset<std::string> found;
        for (const auto& entry : fs::directory_iterator(std::string("work/") + c.folder + "/out")) {
            EXPECT_TRUE(entry.path().filename().string().starts_with(c.name)) << entry.path();
            found.insert(read(entry.path()));
        }
        std::multiset<std::string> expected;
        for (int i = 0; i < kInputs; ++i)
            expected.insert(payload(i));
        EXPECT_EQ(found, expected);
    }

    // Macintosh files (MacBinary from macutils, all named "Sample"): each data file gets a name
    // of its own, and its companion sits beside it.
    const std::string sample = read(VELBRIN_FIXTURES "/mac/sample.bin");
    fs::create_directories("work/mac/in");
    std::multiset<std::string> forks;
    for (int i = 0; i < kInputs; ++i) {
        std::string input = sample;
        // The data fork starts after the 128 bytes of the header, which alone is checksummed.
        input.replace(128, 2, std::string{static_cast<char>('A' + i), static_cast<char>('a' + i)});
        forks.insert(input.substr(128, 300));
        write("work/mac/in/" + std::to_string(i) + ".bin", input);
    }
    const Result result = run({"-j", "4", "-o", "mac/out", "mac/in"});
    EXPECT_EQ(result.status, 0) << result.out;
    std::multiset<std::string> found;
    int companions = 0;
    for (const auto& entry : fs::directory_iterator("work/mac/out")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("._")) {
            ++companions;
            EXPECT_TRUE(fs::exists("work/mac/out/" + name.substr(2))) << name;
        } else {
            EXPECT_TRUE(name.starts_with("Sample")) << name;
            found.insert(read(entry.path()));
        }
    }
    EXPECT_EQ(found, forks);
    EXPECT_EQ(companions, kInputs);
}

TEST_F(VelbrinDecodeTest, CtrlCUnderParallelJobsAbortsTheRunningJobsAndPrintsTheirBlocks)
{
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    const struct {
        int signal;
        bool wholeGroup;
    } kCases[] = {{SIGINT, false}, {SIGINT, true}, {SIGTERM, false}, {SIGHUP, true}};
    for (const auto& [signal, wholeGroup] : kCases) {
        SCOPED_TRACE(::sigabbrev_np(signal));
        SCOPED_TRACE(wholeGroup ? "sent to the process group, as a terminal does" : "sent to the program alone");
        fs::remove_all("out");
        PipedInput input;
        const pid_t pid =
            spawnReading(root_, {"--jobs=3", "-o", root_ + "/out", "-", root_ + "/work/blank.txt"}, input.reader(),
                         wholeGroup);
        ASSERT_GT(pid, 0);
        input.closeReader();
        // The standard input's job writes its file; the other job has ended and been printed.
        feedHalfOfBigFile(input, [&] {
            return read("out.txt").find("Decoding \"blank.txt\" complete!\n") != std::string::npos;
        });
        EXPECT_TRUE(fs::exists("out/big.bin"));
        ASSERT_EQ(::kill(wholeGroup ? -pid : pid, signal), 0);
        // The cancel takes effect at the worker's next read, and a forwarded one reaches it a
        // moment later: more input comes until the program has ended.
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 5000 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0; ++i) {
            input.writeLines(20);
            ::usleep(2000);
        }
        input.closeWriter();
        if (ended == 0)
            ended = ::waitpid(pid, &status, 0);
        ASSERT_EQ(ended, pid);

        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_FALSE(fs::exists("out/big.bin"));
        const std::string out = read("out.txt");
        EXPECT_NE(out.find("Decoding \"-\"...\nDecoding cancelled at user request\n"
                           "Removed the incomplete file \"big.bin\"\nDecoding \"-\" aborted!\n"),
                  std::string::npos)
            << out;
        logBlocks(out);
        EXPECT_TRUE(read("err.txt").ends_with(summary(2, 0, 1, 0))) << read("err.txt");
    }
    std::signal(SIGPIPE, previous);
}

TEST_F(VelbrinDecodeTest, AWorkerThatDiesAbortsItsJobAndNoWorkerOutlivesTheProgram)
{
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    for (const bool killProgram : {false, true}) {
        SCOPED_TRACE(killProgram ? "the program is killed" : "its worker is killed");
        fs::remove_all("out");
        PipedInput input;
        const pid_t pid = spawnReading(root_, {"-j", "2", "-o", root_ + "/out", "-"}, input.reader());
        ASSERT_GT(pid, 0);
        input.closeReader();
        feedHalfOfBigFile(input);
        const std::vector<pid_t> workers = childrenOf(pid);
        ASSERT_EQ(workers.size(), 1u);
        ASSERT_EQ(::kill(killProgram ? pid : workers[0], SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        input.closeWriter();

        if (killProgram) {
            for (int i = 0; i < 500 && !ended(workers[0]); ++i)
                ::usleep(10000);
            EXPECT_TRUE(ended(workers[0]));
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        // The parent removes what the worker was writing: nobody else would.
        EXPECT_FALSE(fs::exists("out/big.bin"));
        const std::string out = read("out.txt");
        EXPECT_TRUE(std::regex_match(out, std::regex(R"(Decoding "-"\.\.\.\n)"
                                                     R"(Error at \[line [0-9]+, ParallelJobs\.cpp\]: )"
                                                     R"(The process decoding "-" was ended by SIGKILL\n)"
                                                     R"(Removed the incomplete file "big\.bin"\n)"
                                                     R"(Decoding "-" aborted!\n)")))
            << out;
        EXPECT_TRUE(read("err.txt").ends_with(summary(1, 0, 1, 0))) << read("err.txt");
    }
    std::signal(SIGPIPE, previous);
}

} // namespace

namespace {

// UU as gateways, list servers and old tools leave it: tests/fixtures/uu, from real encoders.
const std::string kUU = VELBRIN_FIXTURES "/uu/";

// The arguments in the default configuration, or with fancy MIME off.
std::vector<std::string> inMode(bool plain, std::vector<std::string> arguments)
{
    if (plain)
        arguments.insert(arguments.begin(), "--no-fancy-mime");
    return arguments;
}

TEST_F(VelbrinDecodeTest, UUAsGatewaysAndOldToolsLeaveItIsDecodedAndItsDamageSaid)
{
    const std::string data = read(kUU + "data.bin");
    const std::string skipped = "Warning: \"data.bin\": 1 damaged UU lines were skipped\n";
    const struct {
        const char* input;
        int status;
        std::string warnings;
        const char* why;
    } kCases[] = {
        {"base64.uue", 0, "", "uuencode -m"},
        {"stripped.uue", 0, "", "trailing spaces a list server stripped are zero bits, no damage"},
        {"empty-after-begin.uue", 0, "", "an empty line loses nothing"},
        {"junk-after-begin.uue", 3, skipped, "a text line after the begin line"},
        {"junk-middle.uue", 3, skipped, "a gateway's line inside the data"},
    };
    for (const bool plain : {false, true}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + (plain ? ", no fancy MIME" : ""));
            const std::string input = c.input;
            fs::copy_file(kUU + input, "work/" + input, fs::copy_options::overwrite_existing);
            fs::remove("work/data.bin");
            const Result result = run(inMode(plain, {input}));
            EXPECT_EQ(result.status, c.status);
            EXPECT_EQ(result.out, "Decoding \"" + input + "\"...\n-> Extracted \"data.bin\"\n" + c.warnings +
                                      "Decoding \"" + input + "\" complete!\n");
            EXPECT_EQ(read("work/data.bin"), data);
        }
    }
}

TEST_F(VelbrinDecodeTest, ACutDownloadKeepsItsFileWithAWarningAndARefusedStreamLeavesNone)
{
    const std::string compressed = VELBRIN_FIXTURES "/compressed/";
    // The lines a cut file gives: it is extracted, then named as incomplete.
    const auto cutFile = [](const std::string& name,
                            const std::string& how = "the input ends before the end of its data") {
        return "-> Extracted \"" + name + "\"\nWarning: \"" + name + "\" is incomplete: " + how + "\n";
    };
    // Real files cut by the test, as a download that stopped leaves them.
    const struct {
        std::string fixture;
        std::size_t keep;
        std::string input;
        std::string lines;
        const char* kept;
    } kCut[] = {
        {compressed + "single.txt.xz", 60, "single.txt.xz", cutFile("single.txt"), "single.txt"},
        {compressed + "single.txt.zst", 30, "single.txt.zst", cutFile("single.txt"), "single.txt"},
        {compressed + "numbers.txt.bz2", 1000, "numbers.txt.bz2", cutFile("numbers.txt"), "numbers.txt"},
        {compressed + "bundle.tar.gz", 2000, "bundle.tar.gz", cutFile("bundle.tar"), "bundle.tar"},
        // An archive: the members that came, and the one cut in the middle.
        {compressed + "bundle.tar.xz", 600, "bundle.tar.xz",
         "-> Extracted \"bundle/a.txt\"\n" + cutFile("bundle/docs/numbers.txt"), "bundle/docs/numbers.txt"},
        // MacBinary: cut in the data fork (300 bytes from 128), then in the resource fork.
        {VELBRIN_FIXTURES "/mac/sample.bin", 300, "sample.bin", cutFile("Sample", "172 of 300 bytes"), "Sample"},
        {VELBRIN_FIXTURES "/mac/sample.bin", 800, "sample.bin", cutFile("Sample"), "Sample"},
    };
    for (const bool plain : {false, true}) {
        for (const auto& c : kCut) {
            SCOPED_TRACE(c.input + " cut at " + std::to_string(c.keep) + (plain ? ", plain" : ""));
            fs::remove_all("cut");
            fs::create_directory("cut");
            write("cut/" + c.input, read(c.fixture).substr(0, c.keep));
            const Result result = run(inMode(plain, {"../cut/" + c.input}));
            EXPECT_EQ(result.status, 3);
            EXPECT_EQ(result.out, "Decoding \"" + c.input + "\"...\n" + c.lines + "Decoding \"" + c.input +
                                      "\" complete!\n");
            // bzip2 gives nothing of a block before its end: a file cut inside its only block is empty.
            EXPECT_TRUE(fs::exists("cut/" + std::string(c.kept)));
        }
    }

    // A window larger than the memory limit is refused before the first byte: no empty file
    // passes for the content, and the error names the input.
    for (const char* input : {"window.txt.xz", "window.txt.zst"}) {
        SCOPED_TRACE(input);
        fs::remove_all("cut");
        fs::create_directory("cut");
        fs::copy_file(compressed + input, "cut/" + std::string(input));
        const Result result = run({"../cut/" + std::string(input)});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.ends_with("Decoding \"" + std::string(input) + "\" aborted!\n")) << result.out;
        EXPECT_EQ(std::distance(fs::directory_iterator("cut"), fs::directory_iterator()), 1);
    }
}

TEST_F(VelbrinDecodeTest, ABeginLineThatNoDataFollowsIsAWarningNotAnEmptyFile)
{
    fs::copy_file(kUU + "begin-nothing.uue", "work/begin-nothing.uue");
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain);
        const Result result = run(inMode(plain, {"begin-nothing.uue"}));
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.out, "Decoding \"begin-nothing.uue\"...\n"
                              "Warning: nothing decodable follows the begin line of \"data.bin\": no file was written\n"
                              "Decoding \"begin-nothing.uue\" complete!\n");
        EXPECT_FALSE(fs::exists("work/data.bin"));
    }
}

TEST_F(VelbrinDecodeTest, NoFileNorTextIsLostAfterABlockThatEndsWithoutItsEndLine)
{
    const std::string data = read(kUU + "data.bin");
    fs::copy_file(kUU + "cut-then-whole.uue", "work/cut-then-whole.uue");
    fs::copy_file(kUU + "mail-lost.eml", "work/lost.eml");
    fs::copy_file(kUU + "mime-cut.eml", "work/mime-cut.eml");
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain);
        fs::remove_all("out");
        // A block cut short, the next file's begin line right after it: both files.
        Result result = run(inMode(plain, {"-o", "../out", "cut-then-whole.uue"}));
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.out, "Decoding \"cut-then-whole.uue\"...\n-> Extracted \"cut.bin\"\n"
                              "Warning: \"cut.bin\" is incomplete: the input ends before the end of its data\n"
                              "-> Extracted \"data.bin\"\nDecoding \"cut-then-whole.uue\" complete!\n");
        EXPECT_EQ(read("out/cut.bin"), data.substr(0, 3 * 45));
        EXPECT_EQ(read("out/data.bin"), data);
        // A begin line that text follows, not data: the warning, the next file whole, and the
        // text on the mail's page.
        result = run(inMode(plain, {"-o", "../out", "lost.eml"}));
        EXPECT_EQ(result.status, 3);
        EXPECT_NE(result.out.find("Warning: nothing decodable follows the begin line of \"lost.bin\": no file was "
                                  "written\n"),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(read(plain ? "out/data-1.bin" : "out/one removed/data.bin"), data);
        if (!plain) {
            const std::string page = read("out/one removed/index.htm");
            EXPECT_NE(page.find("<PRE>\r\nThe attachment was removed by the list server.\r\nSorry.\r\n</PRE>"),
                      std::string::npos)
                << page;
        }
        // The same in a MIME part in x-uuencode: the rest of the part is read for blocks.
        fs::remove_all("out");
        result = run(inMode(plain, {"-q", "-o", "../out", "mime-cut.eml"}));
        EXPECT_EQ(result.status, 3);
        const std::string folder = plain ? "" : "No Subject/";
        EXPECT_EQ(result.out, "Warning: \"data.bin\" is incomplete: the input ends before the end of its data\n");
        EXPECT_EQ(read("out/" + folder + "data.bin"), data.substr(0, 3 * 45));
        EXPECT_EQ(read("out/" + folder + "second.bin"), data);
    }
}

TEST_F(VelbrinDecodeTest, AJunkLineInAPartOfASplitPostIsSkippedWithAWarning)
{
    const std::string mails = VELBRIN_FIXTURES "/corpus/case-029-uu-segmented-mails/";
    for (const char* mail : {"pic.1.eml", "pic.2.eml", "pic.3.eml"})
        fs::copy_file(mails + mail, std::string("work/") + mail);
    fs::copy_file(kUU + "segment-junk.eml", "work/junk.2.eml");
    ASSERT_EQ(run({"-q", "--no-fancy-mime", "-o", "../clean", "pic.2.eml", "pic.3.eml", "pic.1.eml"}).status, 0);
    const std::string joined = read("clean/pic.bin");
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain);
        fs::remove_all("out");
        const Result result = run(inMode(plain, {"-q", "-o", "../out", "junk.2.eml", "pic.3.eml", "pic.1.eml"}));
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.out, "Warning: \"pic.bin\": 1 damaged UU lines were skipped\n");
        EXPECT_EQ(read("out/pic.bin"), joined);
    }
}

TEST_F(VelbrinDecodeTest, ASignatureRightAfterThePartOfASplitPostStaysText)
{
    const std::string mails = VELBRIN_FIXTURES "/corpus/case-029-uu-segmented-mails/";
    for (const char* mail : {"pic.1.eml", "pic.2.eml", "pic.3.eml"})
        fs::copy_file(mails + mail, std::string("work/") + mail);
    fs::copy_file(kUU + "segment-signature.eml", "work/signed.2.eml");
    ASSERT_EQ(run({"-q", "--no-fancy-mime", "-o", "../clean", "pic.2.eml", "pic.3.eml", "pic.1.eml"}).status, 0);
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain);
        fs::remove_all("out");
        const Result result = run(inMode(plain, {"-q", "-o", "../out", "signed.2.eml", "pic.3.eml", "pic.1.eml"}));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read("out/pic.bin"), read("clean/pic.bin"));
        if (!plain) {
            const std::string page = read("out/pic.bin (2-3)/index.htm");
            EXPECT_NE(page.find("-- \r\nSent through the news gateway\r\n"), std::string::npos) << page;
        }
    }
}

TEST_F(VelbrinDecodeTest, UUInTheTextOfAMailIsFoundInBothModes)
{
    const std::string data = read(kUU + "data.bin");
    fs::copy_file(kUU + "mail-clean.eml", "work/clean.eml");
    fs::copy_file(kUU + "mail-damaged.eml", "work/damaged.eml");
    fs::copy_file(kUU + "mime-junk.eml", "work/mime.eml");
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain);
        fs::remove_all("out");
        // A "begin-base64" block and a stripped UU block: every byte, no warning.
        Result result = run(inMode(plain, {"-o", "../out", "clean.eml"}));
        EXPECT_EQ(result.status, 0) << result.out;
        const std::string clean = plain ? "out/" : "out/two files/";
        EXPECT_EQ(read(clean + "data.bin"), data);
        EXPECT_EQ(read(clean + "data-1.bin"), data);
        // A junk line after one begin line and inside another body: one warning for each file.
        result = run(inMode(plain, {"-o", "../out", "damaged.eml"}));
        EXPECT_EQ(result.status, 3);
        const std::string damaged = plain ? "out/" : "out/spoiled/";
        EXPECT_EQ(read(damaged + "first.bin"), data);
        EXPECT_EQ(read(damaged + "second.bin"), data);
        for (const char* name : {"first.bin", "second.bin"}) {
            const std::string warning = "Warning: \"" + std::string(name) + "\": 1 damaged UU lines were skipped\n";
            EXPECT_NE(result.out.find(warning), std::string::npos) << result.out;
        }
        // And a begin line that no data follows.
        EXPECT_NE(result.out.find("Warning: nothing decodable follows the begin line of \"lost.bin\": no file was "
                                  "written\n"),
                  std::string::npos)
            << result.out;
        EXPECT_FALSE(fs::exists(damaged + "lost.bin"));
        // The same in a MIME part in x-uuencode.
        fs::remove_all("out");
        result = run(inMode(plain, {"-q", "-o", "../out", "mime.eml"}));
        EXPECT_EQ(result.status, 3);
        const std::string file = plain ? "data.bin" : "No Subject/data.bin";
        EXPECT_EQ(result.out, "Warning: \"" + file + "\": 1 damaged UU lines were skipped\n");
        EXPECT_EQ(read("out/" + file), data);
    }
}

} // namespace

namespace {

// Each input that stores parts of a split post says which, and which are still missing; the
// summary counts the posts this run left waiting, and --pending lists them, until the last part
// joins the post.
TEST_F(VelbrinDecodeTest, AStoredPartSaysWhatIsMissingAndPendingListsThePost)
{
    const std::string mails = VELBRIN_FIXTURES "/corpus/case-029-uu-segmented-mails/";
    const auto decode = [&](const char* mode, const std::string& mail) {
        std::vector<std::string> arguments{"-o", "../out", mails + mail};
        if (*mode)
            arguments.insert(arguments.begin(), mode);
        return run(arguments);
    };
    for (const char* mode : {"", "--no-fancy-mime"}) {
        SCOPED_TRACE(mode);
        fs::remove_all("out");
        Result result = decode(mode, "pic.2.eml");
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find("\n-> Stored part 2 of 3 of \"pic.bin\"; missing: 1, 3\n"), std::string::npos)
            << result.out;
        EXPECT_TRUE(result.err.ends_with(", warnings: 0, posts waiting: 1\n")) << result.err;
        result = decode(mode, "pic.3.eml");
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find("\n-> Stored part 3 of 3 of \"pic.bin\"; missing: 1\n"), std::string::npos)
            << result.out;
        EXPECT_TRUE(result.err.ends_with(", warnings: 0, posts waiting: 1\n")) << result.err;

        // The output directory by default, or the folders given.
        result = run({"--pending", "-o", "../out"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "\"pic.bin\": parts stored: 2 of 3; missing: 1\n");
        EXPECT_EQ(result.err, "Posts waiting: 1\n");
        result = run({"../out", "--pending", "-q"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "\"../out/pic.bin\": parts stored: 2 of 3; missing: 1\n");
        EXPECT_EQ(result.err, "");
        result = run({"--lang", "fr", "--pending", "-o", "../out"});
        EXPECT_EQ(result.out, "«pic.bin» : parties enregistrées : 2 sur 3 ; manquantes : 1\n");
        EXPECT_EQ(result.err, "Envois en attente : 1\n");

        // The last part joins the post: nothing waits any more.
        result = decode(mode, "pic.1.eml");
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find("\n-> Stored part 1 of 3 of \"pic.bin\"; missing: none\n-> Extracted \"pic.bin\"\n"),
                  std::string::npos)
            << result.out;
        EXPECT_TRUE(result.err.ends_with(", warnings: 0\n")) << result.err;
        EXPECT_TRUE(fs::is_regular_file("out/pic.bin"));
        result = run({"--pending", "-o", "../out"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Posts waiting: 0\n");
    }

    // The same lines in French; the part's input deleted, as its store holds it now.
    fs::remove_all("out");
    fs::copy_file(mails + "pic.2.eml", "work/pic.2.eml");
    const Result result = run({"--lang", "fr", "--delete-originals", "-o", "../out", "pic.2.eml"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("\n-> Partie 2 sur 3 de «pic.bin» enregistrée ; manquantes : 1, 3\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\n-> Suppression de «pic.2.eml»\n"), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists("work/pic.2.eml"));
    EXPECT_TRUE(result.err.ends_with(", avertissements : 0, envois en attente : 1\n")) << result.err;
}

TEST_F(VelbrinDecodeTest, APartOfUnknownTotalAndAStoreThatCannotBeRead)
{
    // uuenview's yEnc segment without its article: no subject, and no total in its header.
    const std::string article = read(VELBRIN_FIXTURES "/posts/yenc-2.msg");
    write("work/part2.yenc", article.substr(article.find("=ybegin")));
    for (const char* language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        fs::remove_all("out");
        const Result result = run({"--lang", language, "-o", "../out", "part2.yenc"});
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find(*language == 'e'
                                      ? "\n-> Stored part 2 of \"holiday.bin\" (total not known yet); missing: 1\n"
                                      : "\n-> Partie 2 de «holiday.bin» enregistrée (total encore inconnu) ; manquantes : 1\n"),
                  std::string::npos)
            << result.out;
    }

    fs::create_directories("out/broken.parts/index");
    const Result result = run({"--pending", "-o", "../out"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "\"holiday.bin\": parts stored: 1 (total not known yet); missing: 1\n");
    EXPECT_NE(result.err.find("Warning: the segment store \"" + root_ + "/out/broken.parts\" cannot be read: "),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(result.err.ends_with("Posts waiting: 1\n")) << result.err;
    const Result missing = run({"--pending", "missing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.starts_with("velbrin-decode: missing: No such file or directory\n")) << missing.err;
}

TEST_F(VelbrinDecodeTest, SegmentsSavedIntoOneInputGiveOneLine)
{
    const std::string post = VELBRIN_FIXTURES "/corpus/case-009-yenc-multipart-13/";
    write("work/two.ync", read(post + "split-2.ync") + read(post + "split-3.ync"));
    Result result = run({"-o", "../out", "two.ync"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Decoding \"two.ync\"...\n-> Stored parts 2-3 of 3 of \"split.bin\"; missing: 1\n"
                          "Decoding \"two.ync\" complete!\n");
    result = run({"--lang", "fr", "-o", "../out", post + "split-1.ync"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("\n-> Partie 1 sur 3 de «split.bin» enregistrée ; manquantes : aucune\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(fs::is_regular_file("out/split.bin"));
}

TEST_F(VelbrinDecodeTest, ParallelJobsTellEveryStoredPartAndCountAWaitingPostOnce)
{
    const std::string mails = VELBRIN_FIXTURES "/corpus/case-029-uu-segmented-mails/";
    for (const char* mail : {"pic.1.eml", "pic.2.eml", "pic.3.eml"})
        fs::copy_file(mails + mail, std::string("work/") + mail);
    for (const char* mode : {"", "--no-fancy-mime"}) {
        SCOPED_TRACE(mode);
        const auto parallel = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), {"-j", "2", "-o", "../out"});
            if (*mode)
                arguments.insert(arguments.begin(), mode);
            return run(arguments);
        };
        fs::remove_all("out");
        // Two parts at once: whichever is stored first, each tells its line.
        Result result = parallel({"pic.2.eml", "pic.3.eml"});
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find("-> Stored part 2 of 3 of \"pic.bin\"; missing: 1"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("-> Stored part 3 of 3 of \"pic.bin\"; missing: 1"), std::string::npos) << result.out;
        EXPECT_TRUE(result.err.ends_with(", warnings: 0, posts waiting: 1\n")) << result.err;

        // A post completed in the run, whichever worker completed it, is not waiting.
        fs::remove_all("out");
        result = parallel({"pic.2.eml", "pic.1.eml", "pic.3.eml"});
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find("; missing: none\n-> Extracted \"pic.bin\"\n"), std::string::npos) << result.out;
        EXPECT_TRUE(result.err.ends_with(", warnings: 0\n")) << result.err;
        EXPECT_TRUE(fs::is_regular_file("out/pic.bin"));
    }
}

// Only an input whose job ended without an error and without a warning is deleted, and each one
// deleted is named.
TEST_F(VelbrinDecodeTest, DeleteOriginalsKeepsInputsThatGaveAWarning)
{
    const std::string whole = read(VELBRIN_FIXTURES "/multi/two-uu.uue");
    std::string badSum = read(VELBRIN_FIXTURES "/corpus/case-007-yenc-uuenview/bytes.yenc");
    badSum.replace(badSum.find("crc32=8dc4ecd4"), 14, "crc32=00000000");
    for (const char* mode : {"", "--no-fancy-mime"}) {
        SCOPED_TRACE(mode);
        fs::remove_all("out");
        write("work/hello.uue", kHello);
        write("work/cut.uue", whole.substr(0, whole.size() - 1500));
        write("work/bad.yenc", badSum);
        fs::copy_file(VELBRIN_FIXTURES "/corpus/case-029-uu-segmented-mails/pic.2.eml", "work/pic.2.eml");
        std::vector<std::string> arguments{"--delete-originals", "-o", "../out", "hello.uue", "cut.uue", "bad.yenc",
                                           "pic.2.eml"};
        if (*mode)
            arguments.insert(arguments.begin(), mode);
        const Result result = run(arguments);
        EXPECT_EQ(result.status, 3);
        EXPECT_NE(result.out.find("-> Extracted \"hello.txt\"\n-> Deleted \"hello.uue\"\nDecoding \"hello.uue\" complete!\n"),
                  std::string::npos)
            << result.out;
        EXPECT_FALSE(fs::exists("work/hello.uue"));
        // A part of a split post: its store holds it now.
        EXPECT_NE(result.out.find("-> Deleted \"pic.2.eml\"\n"), std::string::npos) << result.out;
        EXPECT_FALSE(fs::exists("work/pic.2.eml"));
        // Cut short, and a checksum that does not match: kept.
        EXPECT_TRUE(fs::exists("work/cut.uue"));
        EXPECT_TRUE(fs::exists("work/bad.yenc"));
        EXPECT_EQ(result.out.find("-> Deleted \"cut.uue\""), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("-> Deleted \"bad.yenc\""), std::string::npos) << result.out;
        EXPECT_TRUE(result.err.ends_with("warnings: 2, posts waiting: 1\n")) << result.err;
    }
}

} // namespace
