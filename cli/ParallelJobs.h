// Decode jobs run in worker processes, several at once. Jobs change the current directory while
// they run, so they cannot share one process: each worker runs one job at a time and sends its
// reports back as records, which are printed as one block when the job ends.
#pragma once

#include "DecodeJobs.h"
#include "JobRecords.h"
#include "Preferences.h"
#include "WritingTable.h"

#include <csignal>
#include <cstdint>
#include <deque>
#include <string>
#include <sys/types.h>
#include <vector>

class Console;

class ParallelJobs {
public:
    // Up to `workers` processes, started as jobs need them. This process must have no other
    // thread when it runs the jobs, since it forks them.
    ParallelJobs(Console& console, const Preferences& preferences, int workers, bool withProgress);
    ~ParallelJobs();
    ParallelJobs(const ParallelJobs&) = delete;
    ParallelJobs& operator=(const ParallelJobs&) = delete;

    // Queues a path, as a folder's entries are; nothing is queued once the cancel flag is set.
    void add(const std::string& path);
    // Runs every queued job and the jobs they queue. Folders are listed here; files (and the
    // standard input) go to idle workers. On a cancel nothing new starts and the running jobs
    // abort; their blocks are still printed. Returns whether any job aborted.
    bool run();

private:
    struct Worker {
        pid_t pid = -1;
        int socket = -1;
        // The paths handed to it, in order: the first runs; a second one, small like the first,
        // may wait behind it, so that the worker goes on without waiting for this process.
        std::deque<std::string> paths;
        bool small = false;
        // The running job's records so far.
        std::vector<JobRecord> block;
        RecordReader reader;
        int percent = 0;
        // Jobs handed to it so far.
        int jobs = 0;
        // When its running job was handed out, among all jobs.
        std::uint64_t sequence = 0;
        // The files it is writing, for the parent to remove should it die.
        WritingTable writing;
    };

    void dispatch();
    // Reorders the entries a folder queued from position from on, so that workers start far apart.
    void spread(std::size_t from);
    Worker* workerFor(bool small);
    bool start(Worker& worker);
    void hand(Worker& worker, const std::string& path, bool small);
    void receive(Worker& worker);
    void handle(Worker& worker, JobRecord& record);
    // A worker whose socket closed: its running job aborts with a line that says why, unless it
    // was never told of it (then it is queued again, as the job waiting behind it is).
    void lost(Worker& worker, bool started);
    void showRunning();
    int running() const;

    Console& console_;
    const Preferences& preferences_;
    bool withProgress_;
    std::deque<std::string> queue_;
    // Lists folders, and runs jobs here when no worker can be started at all.
    DecodeJobs here_;
    std::vector<Worker> workers_;
    // Set once a worker could not be started: the workers there are carry on.
    bool noMoreWorkers_ = false;
    bool anyAborted_ = false;
    std::uint64_t dispatched_ = 0;
};

// The signal that stops the run (SIGINT, SIGTERM or SIGHUP) once one has come; 0 before. Set by
// the program's handler, which also sets the cancel flag; the workers are sent the same.
extern volatile std::sig_atomic_t gStopSignal;

// The number of online cores, for -j 0; at least 1.
int onlineCores();
