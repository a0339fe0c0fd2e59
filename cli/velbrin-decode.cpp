// velbrin-decode: decodes the files and folders named on the command line and prints the log lines.
#include "DecodeJobs.h"
#include "Interface.h"
#include "MIMEDatabaseModule.h"
#include "JobListener.h"
#include "Preferences.h"
#include "StringTable.h"
#include "VekCatalogue.h"
#include "VekFileSystem.h"
#include "VelbrinGlobals.h"

#include <algorithm>
#include <csignal>
#include <dlfcn.h>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kUsageStatus = 2;
// Every job completed, but a warning says that an output may be damaged.
constexpr int kWarningStatus = 3;
constexpr int kBarWidth = 30;

const char kUsage[] = "usage: velbrin-decode [options] PATH...\n";

const char kHelp[] =
    "Decodes mail and news files (MIME, yEnc, UU, BinHex, MacBinary, AppleSingle, TAR, GZip...).\n"
    "A folder stands for every file below it. Decoded files go next to each input unless -o is given.\n"
    "\n"
    "  -o, --output-dir DIR    write decoded files into DIR, created with its parents\n"
    "      --fancy-mime        render each MIME mail as an HTML page with its attachments (default)\n"
    "      --no-fancy-mime     write only the parts of MIME mails\n"
    "      --cleanup-mime      drop the page and folder of a MIME mail that holds nothing\n"
    "      --timestamped       put the files of each input into a new folder named from the time\n"
    "      --delete-originals  delete each input that decoded without error\n"
    "      --open              open the decoded files that are meant to be looked at (xdg-open)\n"
    "  -q, --quiet             print only failures\n"
    "      --lang en|fr        language of the messages (default: from LC_ALL, LC_MESSAGES, LANG)\n"
    "  -h, --help              show this help\n"
    "      --version           show the version\n"
    "  --                      every later argument is a PATH\n"
    "\n"
    "Exit status: 0 when every input decoded cleanly, 1 when any failed, 2 for a usage error, 3 when every\n"
    "input decoded but a warning says that an output may be damaged or incomplete.\n";

struct Options {
    Preferences preferences;
    bool quiet = false;
    std::vector<std::string> paths;
};

int usageError(const std::string& message)
{
    std::fprintf(stderr, "velbrin-decode: %s\n%s", message.c_str(), kUsage);
    return kUsageStatus;
}

void setOutputDirectory(Options& options, const std::string& directory)
{
    // Absolute, because every job changes the current directory while it runs.
    options.preferences.decodeDirectory = absolutePath(directory);
    options.preferences.useDecodeDirectory = true;
    options.preferences.decodeDirectoryKnown = true;
}

// Fills the options; returns the exit status when the command ends here, or -1 to go on.
int parseArguments(int argc, char** argv, Options& options)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
            options.paths.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // A long option may carry its value after "="; otherwise the value is the next argument.
        std::string name = argument;
        std::optional<std::string> attached;
        if (const std::size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string::npos) {
            name = argument.substr(0, equals);
            attached = argument.substr(equals + 1);
        }
        const auto value = [&]() -> std::optional<std::string> {
            if (attached)
                return attached;
            if (i + 1 < argc)
                return std::string(argv[++i]);
            return std::nullopt;
        };

        if (name == "-o" || name == "--output-dir") {
            const std::optional<std::string> directory = value();
            if (!directory || directory->empty())
                return usageError("option " + name + " needs a directory");
            setOutputDirectory(options, *directory);
        } else if (name == "--lang") {
            const std::optional<std::string> code = value();
            if (code == "en")
                setLanguage(Language::English);
            else if (code == "fr")
                setLanguage(Language::French);
            else
                return usageError("option --lang needs en or fr");
        } else if (attached) {
            return usageError("unknown option " + argument);
        } else if (argument == "--fancy-mime") {
            options.preferences.fancyMIMEDecoding = true;
        } else if (argument == "--no-fancy-mime") {
            options.preferences.fancyMIMEDecoding = false;
        } else if (argument == "--cleanup-mime") {
            options.preferences.cleanupMIME = true;
        } else if (argument == "--timestamped") {
            options.preferences.createTimestampedDirectories = true;
        } else if (argument == "--delete-originals") {
            options.preferences.deleteOriginalFiles = true;
        } else if (argument == "--open") {
            options.preferences.openDecodedFiles = true;
        } else if (argument == "-q" || argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "-h" || argument == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        } else if (argument == "--version") {
            std::printf("velbrin-decode %s\n", VELBRIN_VERSION);
            return 0;
        } else {
            return usageError("unknown option " + argument);
        }
    }
    if (options.paths.empty())
        return usageError("no PATH given");
    return -1;
}

bool sameFile(int first, int second)
{
    struct stat a{};
    struct stat b{};
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int terminalWidth()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// The log lines on stdout, failures also on stderr, and a progress bar on a terminal.
class Console : public JobListener {
public:
    Console(bool quiet, bool showBar)
        : quiet_(quiet), showBar_(showBar),
          // When both streams end in one place a failure would show twice.
          failuresTwice_(!sameFile(STDOUT_FILENO, STDERR_FILENO)), interactive_(::isatty(STDOUT_FILENO) == 1)
    {
    }

    ~Console() override { clearBar(); }

    void jobQueued(const std::string&) override {}

    void jobStarted(const std::string& path) override
    {
        name_ = Vek::splitPath(path).name;
        if (!quiet_)
            print(kLogDecodingText, name_);
    }

    void jobComplete(const std::string& path) override
    {
        if (!quiet_)
            print(kLogCompleteText, Vek::splitPath(path).name);
        std::fflush(stdout);
    }

    void jobAborted(const std::string& path) override
    {
        fail(Vek::formatString(stringText(kLogAbortedText), {Vek::splitPath(path).name}));
        std::fflush(stdout);
    }

    void fileExtracted(const std::string& path) override
    {
        if (!quiet_)
            print(kLogExtractedText, path);
    }

    void errorLine(const std::string& text) override { fail(text); }

    void warningLine(const std::string& text) override
    {
        warned_ = true;
        fail(text);
    }

    // Whether any job gave a warning: its outputs may be damaged.
    bool warned() const { return warned_; }

    void jobProgress(double percent) override
    {
        if (!showBar_)
            return;
        const int whole = static_cast<int>(percent);
        if (whole == barPercent_)
            return;
        barPercent_ = whole;
        const int done = whole * kBarWidth / 100;
        std::string bar = "\r[" + std::string(static_cast<std::size_t>(done), '#') +
                          std::string(static_cast<std::size_t>(kBarWidth - done), '-') + "] ";
        char number[8];
        std::snprintf(number, sizeof number, "%3d%% ", whole);
        bar += number;
        // One row only, or the carriage return cannot take the bar back.
        const std::size_t room = static_cast<std::size_t>(std::max(terminalWidth() - kBarWidth - 9, 0));
        std::size_t length = std::min(name_.size(), room);
        while (length > 0 && length < name_.size() && (static_cast<unsigned char>(name_[length]) & 0xC0) == 0x80)
            --length;
        bar.append(name_, 0, length);
        std::fputs(bar.c_str(), stderr);
        barShown_ = true;
    }

private:
    void print(int id, const std::string& argument) { line(Vek::formatString(stringText(id), {argument}), stdout); }

    void fail(const std::string& text)
    {
        line(text, stdout);
        if (failuresTwice_)
            line(text, stderr);
    }

    void line(const std::string& text, std::FILE* stream)
    {
        // What stdout holds goes out before anything on stderr, so that the two streams stay in
        // order wherever they are read; into a file or a pipe, stdout's lines go out in blocks
        // (at the end of each job at the latest), not a system call each.
        if (stream == stderr)
            std::fflush(stdout);
        clearBar();
        std::fputs(text.c_str(), stream);
        std::fputc('\n', stream);
        if (stream == stderr || interactive_)
            std::fflush(stream);
    }

    void clearBar()
    {
        if (!barShown_)
            return;
        std::fflush(stdout);
        std::fputs("\r\033[K", stderr);
        barShown_ = false;
        barPercent_ = -1;
    }

    bool quiet_;
    bool showBar_;
    bool failuresTwice_;
    bool interactive_;
    bool barShown_ = false;
    bool warned_ = false;
    int barPercent_ = -1;
    std::string name_;
};

// The MIME database's extension for a content type, from the module next to the program, which
// is loaded at the first call. Without the module, the subtype serves (said once on stderr).
std::string moduleSuffix(const std::string& type)
{
    static const MIMESuffixEntry entry = [] {
        std::string directory = ".";
        char self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length > 0) {
            directory.assign(self, static_cast<std::size_t>(length));
            directory.erase(directory.find_last_of('/'));
        }
        const std::string path = directory + "/" + kMIMEDatabaseModule;
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto* found = module ? reinterpret_cast<MIMESuffixEntry>(::dlsym(module, kMIMESuffixEntry)) : nullptr;
        if (found == nullptr) {
            const char* reason = ::dlerror();
            std::fflush(stdout);
            std::fprintf(stderr, "velbrin-decode: no MIME database (%s): extensions come from content subtypes\n",
                         reason ? reason : path.c_str());
        }
        return found;
    }();
    if (entry == nullptr)
        return {};
    char suffix[256];
    const std::size_t length = entry(type.c_str(), suffix, sizeof suffix);
    return std::string(suffix, length);
}

// Ctrl-C cancels like the window's Cancel button: the running job aborts and the rest is dropped.
// A second one ends the program at once.
void handleInterrupt(int)
{
    gCancelFlag = true;
}

void installInterruptHandler()
{
    struct sigaction action{};
    action.sa_handler = &handleInterrupt;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    registerMessages();
    setSuffixLookup(&moduleSuffix);
    Options options;
    if (const int status = parseArguments(argc, argv, options); status >= 0)
        return status;

    Console console(options.quiet, !options.quiet && ::isatty(STDERR_FILENO));
    std::deque<std::string> queue;
    const auto addJob = [&](const std::string& path) {
        if (gCancelFlag)
            return;
        queue.push_back(path);
        console.jobQueued(path);
    };
    DecodeJobs jobs(console, addJob, [&] { queue.clear(); });
    for (const std::string& path : options.paths)
        addJob(absolutePath(path));

    installInterruptHandler();
    bool anyAborted = false;
    while (!queue.empty()) {
        const std::string path = queue.front();
        queue.pop_front();
        if (jobs.process(path, options.preferences) == JobOutcome::Aborted)
            anyAborted = true;
    }
    if (anyAborted)
        return 1;
    return console.warned() ? kWarningStatus : 0;
}
