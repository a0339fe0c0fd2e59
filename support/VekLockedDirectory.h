// A folder that several processes (and threads) update in turn: an advisory lock on a file
// inside it, and the crash-safe writes made while the lock is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace Vek {

// Opened below a held folder descriptor, never through a link; locked with flock on its own
// lock file, so that two opens conflict whether they come from two processes or two threads.
class LockedDirectory {
public:
    // The lock file: never renamed, removed only last, by the holder, just before the folder.
    static constexpr const char* kLockName = ".lock";
    // Temporary files start with this; whoever holds the lock next removes leftovers of a kill.
    static constexpr const char* kTemporaryPrefix = ".tmp.";

    LockedDirectory() = default;
    ~LockedDirectory() { close(); }
    LockedDirectory(const LockedDirectory&) = delete;
    LockedDirectory& operator=(const LockedDirectory&) = delete;

    // Opens (making it when missing) the folder name inside parent (a descriptor, or AT_FDCWD)
    // and takes its lock, waiting at most wait for another holder; InternalError
    // "storebusyerror" with shownPath when the wait runs out, OSError for the rest.
    void open(int parent, const std::string& name, const std::string& shownPath, std::chrono::milliseconds wait);
    // Releases the lock.
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // The folder was there but its lock file was not: what a removal stopped between its last
    // two steps leaves (or, rarely, a folder another run has only just made).
    bool foundWithoutLock() const { return foundWithoutLock_; }
    // The folder still bore the mark it is made with until its lock file is in it: it was being
    // made (a run stopped there), not emptied by a removal. The mark is gone once it is opened.
    bool foundBeingMade() const { return foundBeingMade_; }
    int fd() const { return fd_; }
    // The folder's device and inode while it is open: which folder this is.
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }

    // Counts the changes made under the lock, kept in the lock file: equal to what this process
    // wrote last, nobody else changed the folder meanwhile.
    std::uint64_t generation() const;
    void setGeneration(std::uint64_t generation) const;

    // The names in the folder but "." and "..".
    std::vector<std::string> list() const;
    // Removes the temporary files a killed holder left.
    void removeTemporaries() const;
    // Removes every entry but those kept (no sub-folders are expected), then the lock file, then
    // last, then the folder; an entry that cannot go, or is kept, leaves the folder in place.
    // Releases the lock.
    void removeAll(const std::string& last = {}, const std::vector<std::string>& keep = {});

private:
    bool tryOpen(int parent, const std::string& name, std::chrono::steady_clock::time_point deadline,
                 const std::string& shownPath);

    int parent_ = -1;
    int fd_ = -1;
    int lock_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::string name_;
    bool foundWithoutLock_ = false;
    bool foundBeingMade_ = false;
};

// Helpers for files in a folder held by its descriptor; names are single components.

// True and the content (at most limit bytes) when a regular file of that name is there.
bool readFileAt(int directory, const std::string& name, std::string& text, std::size_t limit);
// Writes the text under a temporary name and renames it over name: a reader, or a run that
// follows a kill, sees the old content or the new one, never a mix.
void replaceFileAt(int directory, const std::string& name, std::string_view text);
// Writes text at offset of an open file; "writeerror" when it falls short.
void writeAtOffset(int fd, std::uint64_t offset, std::string_view text);
// Opens a regular file in the folder without following a link; -1 with errno otherwise.
int openFileAt(int directory, const std::string& name, int flags);
// A new temporary file in the folder, for writing; its name is returned in name.
int createTemporaryAt(int directory, std::string& name);
// Renames a file within the folder, replacing what has the new name.
void renameAt(int directory, const std::string& from, const std::string& to);
// Moves from (in fromDirectory) to name in toDirectory, never replacing anything: false when the
// name is taken.
bool publishAt(int fromDirectory, const std::string& from, int toDirectory, const std::string& name);
// Removes a file (or, with folder, an empty folder); a missing one is no error.
void unlinkAt(int directory, const std::string& name, bool folder = false);
// Whether a folder (not a link to one) of that name is there.
bool isDirectoryAt(int directory, const std::string& name);
// Makes a store folder unless the name is taken, marked as being made until it is opened.
void makeDirectoryAt(int directory, const std::string& name);
// -1 when missing; the size of a regular file otherwise.
std::int64_t fileSizeAt(int directory, const std::string& name);

} // namespace Vek
