// What a decode job tells the one who shows it: the window's log, or the command line.
#pragma once

#include <string>

// Called on the thread that runs the jobs; a window must pass the calls on to its own thread.
class JobListener {
public:
    virtual ~JobListener() = default;

    virtual void jobQueued(const std::string& path) = 0;
    virtual void jobStarted(const std::string& path) = 0;
    virtual void jobComplete(const std::string& path) = 0;
    virtual void jobAborted(const std::string& path) = 0;
    // The path under which a decoded file now exists, relative to the job's output directory.
    virtual void fileExtracted(const std::string& path) = 0;
    // The text of the error that aborts a job; its aborted call follows.
    virtual void errorLine(const std::string& text) = 0;
    // Damage that still gave a file, such as a checksum mismatch; shown like an error line.
    virtual void warningLine(const std::string& text) { errorLine(text); }
    // A line that reports no failure, such as files left unopened; shown like an error line
    // unless the listener shows it otherwise.
    virtual void noteLine(const std::string& text) { errorLine(text); }
    // Parts of a split post went into its store (an absolute path); the line says which and what
    // is still missing. Shown like a note unless the listener counts the posts waiting.
    virtual void partStoredLine(const std::string& text, const std::string& store)
    {
        static_cast<void>(store);
        noteLine(text);
    }
    // Each progress report of the running job, in percent; a window that polls the progress
    // value can ignore it.
    virtual void jobProgress(double percent) = 0;
};
