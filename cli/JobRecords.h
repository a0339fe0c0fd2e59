// A decode job's reports as records on a socket: a worker process sends its JobListener calls,
// and the parent collects them and plays them back into its own listener.
#pragma once

#include "DecodeJobs.h"
#include "JobListener.h"

#include <cstddef>
#include <string>

enum class RecordKind : char {
    Queued = 'q',
    Started = 's',
    Complete = 'c',
    Aborted = 'a',
    Extracted = 'x',
    Error = 'e',
    Warning = 'w',
    Note = 'n',
    // A stored part's store, a NUL, then its line.
    Stored = 'k',
    // The percent, as a whole number in text.
    Progress = 'p',
    // The job's end: its JobOutcome as a digit. Every job sends one, also one that reported nothing
    // (Skipped: it was not started, since the run was cancelled while it waited).
    Done = 'd',
};

struct JobRecord {
    RecordKind kind = RecordKind::Done;
    std::string text;
};

// The worker's listener: a job's calls go out together at its end (or its progress, or once they
// fill 64 KiB), so that the parent wakes about once a job. Progress goes out only as the whole
// percent changes.
class RecordSender : public JobListener {
public:
    RecordSender(int socket, bool withProgress) : socket_(socket), withProgress_(withProgress) {}

    void jobQueued(const std::string& path) override { send(RecordKind::Queued, path); }
    void jobStarted(const std::string& path) override;
    void jobComplete(const std::string& path) override { send(RecordKind::Complete, path); }
    void jobAborted(const std::string& path) override { send(RecordKind::Aborted, path); }
    void fileExtracted(const std::string& path) override { send(RecordKind::Extracted, path); }
    void errorLine(const std::string& text) override { send(RecordKind::Error, text); }
    void warningLine(const std::string& text) override { send(RecordKind::Warning, text); }
    void noteLine(const std::string& text) override { send(RecordKind::Note, text); }
    void partStoredLine(const std::string& text, const std::string& store) override
    {
        send(RecordKind::Stored, store + '\0' + text);
    }
    void jobProgress(double percent) override;

    void done(JobOutcome outcome);

private:
    // The parent is gone when this fails, and so is every reason to go on: the process ends.
    void send(RecordKind kind, const std::string& text);

    int socket_;
    bool withProgress_;
    int percent_ = -1;
    std::string pending_;
};

// Cuts the bytes read from a worker into records.
class RecordReader {
public:
    void feed(const char* bytes, std::size_t size) { pending_.append(bytes, size); }
    // The next whole record, if one has arrived.
    bool next(JobRecord& record);

private:
    std::string pending_;
    std::size_t start_ = 0;
};

// One finished record played back as the call it was made from; Queued, Progress and Done are
// the caller's to handle and are not passed on.
void replay(const JobRecord& record, JobListener& listener);

// A path handed to a worker, framed as records are; false when the worker is gone.
bool sendPath(int socket, const std::string& path);
// The next path from the parent; false when the parent has closed its end.
bool receivePath(int socket, std::string& path);
