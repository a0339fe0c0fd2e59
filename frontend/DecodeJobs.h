// The decode job procedure: one path at a time, a folder into further jobs, a file into a Decoder.
#pragma once

#include "Preferences.h"

#include <functional>
#include <memory>
#include <string>

class Interface;
class JobListener;
namespace Vek {
class OutputFolder;
}

// The path that stands for the standard input (a mail client's "pipe message").
inline constexpr char kStandardInput[] = "-";

enum class JobOutcome {
    Skipped, // "." or "..": nothing was reported
    Complete,
    Aborted,
};

// Runs the jobs of one queue. The queue itself belongs to the caller: a folder hands its files and
// sub-folders to addJob in byte order of their names (not links to folders, FIFOs, sockets or
// devices), and a cancelled job empties the queue through clearQueue. A folder's entries are
// queued as paths with "/./" before the name of the folder that was given: the part after it is
// how the log names them (jobName), and it tells a file found in a folder from one given itself.
// Each job writes through folder objects of its own and never changes the current directory: two
// DecodeJobs with an Interface each may run on two threads at once. Without an Interface of its
// own it uses the process-wide one.
class DecodeJobs {
public:
    using AddJob = std::function<void(const std::string& path)>;
    using ClearQueue = std::function<void()>;

    DecodeJobs(JobListener& listener, AddJob addJob, ClearQueue clearQueue);
    DecodeJobs(JobListener& listener, AddJob addJob, ClearQueue clearQueue, Interface& interface);

    // Runs the job for one path and reports it to the listener; every error stays inside the job
    // (only a listener that throws while told of an abort can throw from here). A job aborts on
    // any error, and when the cancel flag is found set: at its start, after each folder entry,
    // at the decoder's next progress report, or after the decode (the input is then kept).
    // While the flag is set, no started or complete call is made; aborted always is. The path
    // kStandardInput reads the standard input. A file found in a folder in which no format is
    // found (a picture, an earlier run's output) completes with a "nothing to decode" note; one
    // given itself aborts. The outputs of an input that is not a regular
    // file go into the current directory unless the preferences name a decode directory.
    JobOutcome process(const std::string& path, const Preferences& preferences);
    // An absolute path as the log shows it: relative to the output directory of the last decode.
    std::string shownPath(const std::string& path) const;

private:
    void expandFolder(const std::string& path);
    void decodeFile(const std::string& path, const Preferences& preferences);

    JobListener& listener_;
    AddJob addJob_;
    ClearQueue clearQueue_;
    Interface& interface_;
    std::string outputDirectory_;
    // The output folder of the running decode: it holds the files the job left half-written.
    std::shared_ptr<const Vek::OutputFolder> folder_;
};

// How the log names a job: a file or folder given itself by its name, one found in a folder by
// its path from the name of the folder given ("inbox/2024/mail.uue").
std::string jobName(const std::string& path);
// Whether the job of this path lists a folder: it stands for its files and has no lines of its
// own in the log unless it fails.
bool isFolderJob(const std::string& path);

// The path made absolute against the current directory, with "." and ".." resolved by name.
std::string absolutePath(const std::string& path);
