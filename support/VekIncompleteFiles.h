// Output files that an error left half-written, for the job that made them to remove.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Vek {

// One noted file: found again through its folder's descriptor and its own identity, so that a
// folder swapped for a link, or another file put under the name since, is never removed.
class IncompleteFile {
public:
    IncompleteFile() = default;
    IncompleteFile(int directory, std::string name, std::string path, dev_t device, ino_t inode);
    ~IncompleteFile();
    IncompleteFile(IncompleteFile&& other) noexcept;
    IncompleteFile& operator=(IncompleteFile&& other) noexcept;
    IncompleteFile(const IncompleteFile&) = delete;
    IncompleteFile& operator=(const IncompleteFile&) = delete;

    // Absolute, as it was when noted.
    const std::string& path() const { return path_; }
    // Removes the file if it is still the one noted (true then); raises OSError when the
    // removal fails.
    bool remove() const;

private:
    int directory_ = -1;
    std::string name_;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Told of every output file (by its absolute path) that is opened to be written whole (opened
// true) and of its closing (opened false; fd is still open then), from the thread that writes
// it: for a process that must tell another one what it writes, should it die before the end.
// Set once, before any job runs.
using WritingObserver = std::function<void(const std::string& path, int fd, bool opened)>;
void setWritingObserver(WritingObserver observer);
// Whether an observer is set: its absolute paths are made only then.
bool writingObserved();
// path: absolute.
void noteWriting(const std::string& path, int fd, bool opened);
// A file that another process noted by its absolute path and identity; one that is no longer
// there (or its folder no longer reached without a link) gives an entry whose remove() does nothing.
IncompleteFile findIncompleteFile(const std::string& path, dev_t device, ino_t inode);

// The files of one job that an error left half-written, for the job to remove or keep by how
// it ended. Held by the job's output folders; a job runs on one thread from start to end.
class IncompleteFiles {
public:
    // Notes the file at path below the folder base (absolute: its path as shown in a removal)
    // that was being written through fd (-1 when it is closed already: the file under the name
    // then) when an exception left its writer.
    void note(int base, const std::string& path, const std::string& absolute, int fd);
    // The file stays after all: a decoder keeps what a cut-short input gave.
    void keep(const std::string& absolute);
    // The files noted since the last call, oldest first; the list is empty afterwards.
    std::vector<IncompleteFile> take();
    // Puts files taken back in front of those noted since.
    void restore(std::vector<IncompleteFile> files);

private:
    std::vector<IncompleteFile> files_;
};

} // namespace Vek
