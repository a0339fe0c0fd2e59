// Decode jobs run in worker processes, several at once. Jobs change the current directory while
// they run, so they cannot share one process: each worker runs one job at a time and sends its
// reports back as records, which are printed as one block when the job ends.
#include "ParallelJobs.h"

#include "Console.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekIncompleteFiles.h"
#include "VelbrinGlobals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long the parent waits for records before it looks at the cancel flag again: a Ctrl-C
// that comes just before the wait still reaches the workers.
constexpr int kWaitMilliseconds = 200;
// Inputs below this size may wait behind another small one in a busy worker.
constexpr off_t kSmallInput = 1 << 20;

const std::string& sourceName()
{
    static const std::string name = Vek::splitPath(__FILE__).name;
    return name;
}

void cancelJob(int)
{
    gCancelFlag = true;
}

// Ctrl-C (or SIGTERM, SIGHUP) reaches the workers with the rest of the process group (and from
// the parent, when only it was told): the running job aborts and removes its partial file, as in
// one process. The parent ends the run after their blocks; a worker never ends on it by itself.
void takeInterrupts()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current{};
        // Started in the background, the command ignores Ctrl-C (under nohup, SIGHUP), and so do
        // its workers.
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action{};
        action.sa_handler = &cancelJob;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

[[noreturn]] void runWorker(int socket, const Preferences& preferences, bool withProgress, WritingTable& writing)
{
    takeInterrupts();
    RecordSender sender(socket, withProgress);
    // A path that was a file when listed may be a folder by now: its entries go to the parent.
    DecodeJobs jobs(sender, [&sender](const std::string& path) { sender.jobQueued(path); }, {});
    Vek::setWritingObserver([&](const std::string& path, int fd, bool opened) {
        if (!opened) {
            writing.closed(fd);
            return;
        }
        const std::string shown = jobs.shownPath(path);
        writing.opened(path, path.ends_with(shown) ? path.size() - shown.size() : 0, fd);
    });
    std::string path;
    while (receivePath(socket, path)) {
        // Handed out before the run was cancelled, but not begun: dropped, as queued jobs are.
        sender.done(gCancelFlag ? JobOutcome::Skipped : jobs.process(path, preferences));
    }
    // Nothing of the parent's copied state (its console, its buffers) may run on the way out.
    ::_exit(0);
}

// Why a worker's job ended without its end: the signal that killed it, or its exit status.
std::string endText(const std::string& path, int status)
{
    const std::string name = jobName(path);
    if (WIFSIGNALED(status)) {
        const char* signal = ::sigabbrev_np(WTERMSIG(status));
        const std::string shown = signal ? "SIG" + std::string(signal) : std::to_string(WTERMSIG(status));
        return Vek::formatText("workerkillederror", {__LINE__, sourceName(), name, shown});
    }
    return Vek::formatText("workerendederror",
                           {__LINE__, sourceName(), name, WIFEXITED(status) ? WEXITSTATUS(status) : -1});
}

} // namespace

volatile std::sig_atomic_t gStopSignal = 0;

int onlineCores()
{
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? static_cast<int>(cores) : 1;
}

ParallelJobs::ParallelJobs(Console& console, const Preferences& preferences, int workers, bool withProgress)
    : console_(console), preferences_(preferences), withProgress_(withProgress),
      here_(console, [this](const std::string& path) { add(path); }, [this] { queue_.clear(); }),
      workers_(static_cast<std::size_t>(workers))
{
}

ParallelJobs::~ParallelJobs()
{
    // An idle worker ends when its socket closes; a running one when it next reports.
    for (Worker& worker : workers_) {
        if (worker.socket >= 0)
            ::close(worker.socket);
    }
    for (Worker& worker : workers_) {
        if (worker.pid > 0)
            ::waitpid(worker.pid, nullptr, 0);
    }
}

void ParallelJobs::add(const std::string& path)
{
    if (gCancelFlag)
        return;
    queue_.push_back(path);
    console_.jobQueued(path);
}

bool ParallelJobs::run()
{
    bool forwarded = false;
    std::vector<pollfd> waiting;
    std::vector<Worker*> owners;
    for (;;) {
        if (gCancelFlag && !forwarded) {
            queue_.clear();
            // Whoever sent Ctrl-C to this process alone: the workers hear of it too.
            const int signal = gStopSignal != 0 ? static_cast<int>(gStopSignal) : SIGINT;
            for (const Worker& worker : workers_) {
                if (!worker.paths.empty())
                    ::kill(worker.pid, signal);
            }
            forwarded = true;
        }
        dispatch();
        if (running() == 0 && (queue_.empty() || gCancelFlag))
            break;

        waiting.clear();
        owners.clear();
        for (Worker& worker : workers_) {
            if (!worker.paths.empty()) {
                waiting.push_back({worker.socket, POLLIN, 0});
                owners.push_back(&worker);
            }
        }
        const int ready = ::poll(waiting.data(), waiting.size(), kWaitMilliseconds);
        if (ready <= 0)
            continue;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].revents != 0)
                receive(*owners[i]);
        }
    }
    return anyAborted_;
}

void ParallelJobs::dispatch()
{
    while (!queue_.empty() && !gCancelFlag) {
        const std::string path = queue_.front();
        struct stat status{};
        const bool known = path != kStandardInput && ::stat(path.c_str(), &status) == 0;
        // Folders only queue their entries: listed here, at once.
        if (known && S_ISDIR(status.st_mode)) {
            queue_.pop_front();
            const std::size_t before = queue_.size();
            if (here_.process(path, preferences_) == JobOutcome::Aborted)
                anyAborted_ = true;
            spread(before);
            continue;
        }
        const bool small = known && S_ISREG(status.st_mode) && status.st_size < kSmallInput;
        Worker* worker = workerFor(small);
        if (worker == nullptr && running() > 0)
            return;
        queue_.pop_front();
        if (worker == nullptr) {
            // Not a single worker could be started: the job runs here, as with one job.
            if (here_.process(path, preferences_) == JobOutcome::Aborted)
                anyAborted_ = true;
            continue;
        }
        hand(*worker, path, small);
    }
}

void ParallelJobs::spread(std::size_t from)
{
    // A folder's entries come in name order, where the parts of one post stand side by side: handed
    // out in that order, every worker would wait on the same post's store. Each worker takes its
    // next job from its own stretch of the list instead (the blocks come in the order jobs end).
    const std::size_t count = queue_.size() - from;
    const std::size_t stretches = std::min(workers_.size(), count);
    if (stretches < 2)
        return;
    const std::vector<std::string> entries(queue_.begin() + static_cast<std::ptrdiff_t>(from), queue_.end());
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(from), queue_.end());
    const std::size_t length = (count + stretches - 1) / stretches;
    for (std::size_t step = 0; step < length; ++step) {
        for (std::size_t stretch = 0; stretch < stretches; ++stretch) {
            const std::size_t at = stretch * length + step;
            if (at < count)
                queue_.push_back(entries[at]);
        }
    }
}

ParallelJobs::Worker* ParallelJobs::workerFor(bool small)
{
    Worker* unstarted = nullptr;
    Worker* behind = nullptr;
    for (Worker& worker : workers_) {
        if (worker.pid > 0 && worker.paths.empty())
            return &worker;
        if (worker.pid <= 0 && unstarted == nullptr)
            unstarted = &worker;
        // Only small inputs wait behind small ones: a large one must not hold up another.
        if (small && worker.pid > 0 && worker.paths.size() == 1 && worker.small && behind == nullptr)
            behind = &worker;
    }
    if (unstarted != nullptr && !noMoreWorkers_) {
        if (start(*unstarted))
            return unstarted;
        noMoreWorkers_ = true;
    }
    return behind;
}

bool ParallelJobs::start(Worker& worker)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    // The child gets a copy of what the buffers hold; it must not be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    WritingTable writing = WritingTable::shared();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    if (pid == 0) {
        // Only its own socket: a worker that dies must close the last copy of its end.
        ::close(ends[0]);
        for (const Worker& other : workers_) {
            if (other.socket >= 0)
                ::close(other.socket);
        }
        // A worker never outlives the run, however the parent ends.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(1);
        runWorker(ends[1], preferences_, withProgress_, writing);
    }
    ::close(ends[1]);
    worker.pid = pid;
    worker.socket = ends[0];
    worker.writing = std::move(writing);
    return true;
}

void ParallelJobs::hand(Worker& worker, const std::string& path, bool small)
{
    worker.paths.push_back(path);
    if (worker.paths.size() == 1) {
        worker.small = small;
        worker.sequence = ++dispatched_;
        worker.block.clear();
        worker.percent = 0;
    }
    if (sendPath(worker.socket, path)) {
        ++worker.jobs;
        return;
    }
    // A worker that died while it waited has not run the job: another one will. One that dies
    // as it starts gives the job its end.
    lost(worker, worker.jobs == 0);
}

void ParallelJobs::receive(Worker& worker)
{
    char buffer[65536];
    const ssize_t got = ::recv(worker.socket, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR)
        return;
    if (got <= 0) {
        lost(worker, true);
        return;
    }
    worker.reader.feed(buffer, static_cast<std::size_t>(got));
    JobRecord record;
    while (worker.reader.next(record))
        handle(worker, record);
}

void ParallelJobs::handle(Worker& worker, JobRecord& record)
{
    switch (record.kind) {
    case RecordKind::Queued:
        add(record.text);
        break;
    case RecordKind::Progress:
        worker.percent = std::atoi(record.text.c_str());
        showRunning();
        break;
    case RecordKind::Done:
        // The whole job at once: its lines never mix with another's.
        for (const JobRecord& line : worker.block)
            replay(line, console_);
        if (record.text == std::to_string(static_cast<int>(JobOutcome::Aborted)))
            anyAborted_ = true;
        worker.block.clear();
        worker.percent = 0;
        if (!worker.paths.empty())
            worker.paths.pop_front();
        if (!worker.paths.empty())
            worker.sequence = ++dispatched_;
        break;
    default:
        worker.block.push_back(std::move(record));
        break;
    }
}

void ParallelJobs::lost(Worker& worker, bool started)
{
    ::close(worker.socket);
    int status = 0;
    ::waitpid(worker.pid, &status, 0);
    if (started && !worker.paths.empty()) {
        const std::string path = worker.paths.front();
        worker.paths.pop_front();
        const bool reported = !worker.block.empty() && worker.block.front().kind == RecordKind::Started;
        if (!reported)
            console_.jobStarted(path);
        for (const JobRecord& line : worker.block)
            replay(line, console_);
        console_.errorLine(endText(path, status));
        // What it was writing is not whole, and nobody else will remove it.
        for (const WritingTable::Entry& file : worker.writing.entries()) {
            try {
                if (Vek::findIncompleteFile(file.path, file.device, file.inode).remove())
                    console_.errorLine(Vek::formatText("partialfileremoved", {file.shown}));
            } catch (const Vek::Error& error) {
                console_.errorLine(error.what());
            }
        }
        console_.jobAborted(path);
        anyAborted_ = true;
    }
    // What it had not started goes first to the next worker.
    queue_.insert(queue_.begin(), worker.paths.begin(), worker.paths.end());
    // Started afresh when a job needs it.
    worker = Worker{};
}

void ParallelJobs::showRunning()
{
    if (!withProgress_)
        return;
    // The job that has run longest, so that the bar follows one job instead of jumping between them.
    const Worker* oldest = nullptr;
    for (const Worker& worker : workers_) {
        if (!worker.paths.empty() && (oldest == nullptr || worker.sequence < oldest->sequence))
            oldest = &worker;
    }
    if (oldest)
        console_.jobsRunning(running(), Vek::splitPath(oldest->paths.front()).name, oldest->percent);
}

int ParallelJobs::running() const
{
    int count = 0;
    for (const Worker& worker : workers_)
        count += worker.paths.empty() ? 0 : 1;
    return count;
}
