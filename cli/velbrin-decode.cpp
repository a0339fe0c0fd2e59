// velbrin-decode: decodes the files and folders named on the command line and prints the log lines.
#include "CommandLine.h"
#include "Console.h"
#include "DecodeJobs.h"
#include "Interface.h"
#include "MIMEDatabaseModule.h"
#include "ParallelJobs.h"
#include "ShownText.h"
#include "StringTable.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VelbrinGlobals.h"
#include "WaitingPosts.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <deque>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

// Every job completed, but a warning says that an output may be damaged.
constexpr int kWarningStatus = 3;

struct MIMEModule {
    MIMESuffixEntry suffix = nullptr;
    MIMEActiveEntry active = nullptr;
};

// The module next to the program, loaded at the first call. Without it, the subtype serves for
// extensions and a table of extensions for active files (said once on stderr).
const MIMEModule& mimeModule()
{
    static const MIMEModule module = [] {
        std::string directory = ".";
        char self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length > 0) {
            directory.assign(self, static_cast<std::size_t>(length));
            directory.erase(directory.find_last_of('/'));
        }
        // Beside the program in a build; in its own folder under lib/ once installed.
        std::string reason;
        for (const std::string& folder : {directory, directory + "/" VELBRIN_LIB_FROM_BIN}) {
            const std::string path = folder + "/" + kMIMEDatabaseModule;
            void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (auto* found = handle ? reinterpret_cast<MIMESuffixEntry>(::dlsym(handle, kMIMESuffixEntry)) : nullptr)
                return MIMEModule{found, reinterpret_cast<MIMEActiveEntry>(::dlsym(handle, kMIMEActiveEntry))};
            const char* error = ::dlerror();
            if (reason.empty())
                reason = error ? error : path;
        }
        std::fflush(stdout);
        std::fprintf(stderr, "velbrin-decode: no MIME database (%s): extensions come from content subtypes\n",
                     reason.c_str());
        return MIMEModule{};
    }();
    return module;
}

// The MIME database's extension for a content type.
std::string moduleSuffix(const std::string& type)
{
    const MIMESuffixEntry entry = mimeModule().suffix;
    if (entry == nullptr)
        return {};
    char suffix[256];
    const std::size_t length = entry(type.c_str(), suffix, sizeof suffix);
    return std::string(suffix, length);
}

// Asked only of files marked for opening, with --open.
bool moduleActive(const std::string& path)
{
    const MIMEActiveEntry entry = mimeModule().active;
    return entry != nullptr && entry(path.c_str()) != 0;
}

// Ctrl-C cancels like the window's Cancel button: the running job aborts, its partial file is
// removed and the rest is dropped. SIGTERM and SIGHUP (kill, a closed terminal, a service
// stopped) do the same. A second one of a kind ends the program at once.
void handleInterrupt(int signal)
{
    gStopSignal = signal;
    gCancelFlag = true;
}

void installInterruptHandler()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A command started in the background by a shell ignores Ctrl-C, one under nohup SIGHUP,
        // and so do we then.
        struct sigaction current{};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action{};
        action.sa_handler = &handleInterrupt;
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

// Ends the process by the signal that stopped it, as shells expect of a program that stopped at
// Ctrl-C: the shell reports status 128 + its number and a loop around the command stops too (an
// ordinary exit, whatever its status, would let the loop go on).
[[noreturn]] void endBySignal(int signal)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::signal(signal, SIG_DFL);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    ::raise(signal);
    // Ignored by whoever started us: the status says it all the same.
    std::_Exit(128 + signal);
}

// --pending: one line on stdout per post waiting in a store of each folder, then the count on
// stderr unless quiet. A folder that cannot be listed fails (1); a store that cannot be read is
// named and the others are still listed (3).
int listPending(const CommandLine& commandLine)
{
    const Preferences& preferences = commandLine.preferences;
    // Posts in the output directory are named as its decoded files are: relative to it.
    const bool given = !commandLine.paths.empty();
    const std::vector<std::string> folders =
        given ? commandLine.paths
              : std::vector<std::string>{preferences.useDecodeDirectory ? preferences.decodeDirectory : "."};
    int status = 0;
    int waiting = 0;
    for (const std::string& folder : folders) {
        std::vector<std::string> unreadable;
        std::vector<WaitingPost> posts;
        try {
            posts = waitingPosts(folder, unreadable);
        } catch (const Vek::Error& error) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", shownText(gnuMessage(folder, error.what(), folder)).c_str());
            status = 1;
            continue;
        }
        for (const WaitingPost& post : posts) {
            const std::string name = given ? Vek::joinPath(folder, post.post) : post.post;
            std::printf("%s\n", shownText(waitingPostLine(post, name)).c_str());
        }
        waiting += static_cast<int>(posts.size());
        std::fflush(stdout);
        for (const std::string& line : unreadable)
            std::fprintf(stderr, "%s\n", shownText(line).c_str());
        if (!unreadable.empty() && status == 0)
            status = kWarningStatus;
    }
    if (!commandLine.quiet)
        std::fprintf(stderr, "%s\n", Vek::formatString(stringText(kPostsWaitingText), {waiting}).c_str());
    return status;
}

// Log lines lost to a full disk or a broken file behind stdout are a failure of the run, as for
// every GNU tool: said on stderr, status 1 (a usage error keeps its 2).
int closeStandardOutput(int status)
{
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int error = errno;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed)
        return status;
    // The buffer that failed earlier left its reason with the console, if it was the one writing.
    if (error == 0)
        error = Console::stdoutError();
    const std::string reason = Vek::systemErrorText(error != 0 ? error : EIO);
    std::fprintf(stderr, "velbrin-decode: %s\n",
                 Vek::formatString(stringText(kStdoutWriteErrorText), {reason}).c_str());
    return status == kUsageStatus ? status : 1;
}

int run(int argc, char** argv)
{
    registerMessages();
    setSuffixLookup(&moduleSuffix);
    setActiveLookup(&moduleActive);
    CommandLine commandLine;
    if (const int status = parseCommandLine(argc, argv, commandLine); status >= 0)
        return status;
    if (commandLine.pending)
        return listPending(commandLine);

    const bool showBar = !commandLine.quiet && ::isatty(STDERR_FILENO);
    Console console(commandLine.quiet, showBar);
    const int workers = commandLine.jobs == 0 ? onlineCores() : commandLine.jobs;
    bool anyAborted = false;
    if (workers > 1) {
        // Before the workers are forked, so that they know whether to take Ctrl-C.
        installInterruptHandler();
        ParallelJobs parallel(console, commandLine.preferences, workers, showBar);
        for (const std::string& path : commandLine.paths)
            parallel.add(path == kStandardInput ? path : absolutePath(path));
        anyAborted = parallel.run();
    } else {
        std::deque<std::string> queue;
        const auto addJob = [&](const std::string& path) {
            if (gCancelFlag)
                return;
            queue.push_back(path);
            console.jobQueued(path);
        };
        DecodeJobs jobs(console, addJob, [&] { queue.clear(); });
        for (const std::string& path : commandLine.paths)
            addJob(path == kStandardInput ? path : absolutePath(path));

        installInterruptHandler();
        while (!queue.empty()) {
            const std::string path = queue.front();
            queue.pop_front();
            if (jobs.process(path, commandLine.preferences) == JobOutcome::Aborted)
                anyAborted = true;
        }
    }
    console.printSummary();
    if (gStopSignal != 0)
        endBySignal(gStopSignal);
    if (anyAborted)
        return 1;
    return console.warned() ? kWarningStatus : 0;
}

} // namespace

int main(int argc, char** argv)
{
    return closeStandardOutput(run(argc, argv));
}
