// A folder that several processes (and threads) update in turn, and crash-safe writes in it.
#include "VekLockedDirectory.h"

#include "VekError.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Vek {

namespace {

constexpr std::size_t kGenerationDigits = 20;
const char kGenerationLabel[] = "generation ";

[[noreturn]] void throwErrno(const char* file, int line, const std::string& argument)
{
    const int error = errno;
    throw OSError(file, line, error, argument);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void closeQuietly(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Waits between two tries for the lock: doubling from 20 µs to 1 ms, each by up to a quarter more
// or less, so that waiters that started together do not keep meeting. A part holds a store for a
// few tenths of a millisecond, and parallel jobs on one post take it in turns all the time: a
// waiter that slept longer would lose most of its turns to the one that never sleeps.
std::chrono::microseconds backOff(int attempt)
{
    thread_local std::minstd_rand random(static_cast<unsigned>(::getpid()) ^
                                         static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    const long base = std::min<long>(1000, 20L << std::min(attempt, 6));
    std::uniform_int_distribution<long> jitter(base * 3 / 4, base * 5 / 4);
    return std::chrono::microseconds(jitter(random));
}

} // namespace

void LockedDirectory::open(int parent, const std::string& name, const std::string& shownPath,
                           std::chrono::milliseconds wait)
{
    close();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        VEK_THROW(InternalError, "unsafepatherror", shownPath);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The folder may be removed by its holder while this waits: then it is made anew.
    for (int round = 0; !tryOpen(parent, name, deadline, shownPath); ++round) {
        if (round > 1000)
            VEK_THROW(InternalError, "storebusyerror", shownPath);
    }
    // Kept for the removal of the folder, which must reach the same parent whatever is current then.
    parent_ = parent == AT_FDCWD ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC) : ::fcntl(parent, F_DUPFD_CLOEXEC, 0);
    if (parent_ < 0) {
        const int error = errno;
        close();
        VEK_THROW(OSError, error, shownPath);
    }
    name_ = name;
}

bool LockedDirectory::tryOpen(int parent, const std::string& name, std::chrono::steady_clock::time_point deadline,
                              const std::string& shownPath)
{
    // Mostly the folder is there already: made only when it is not.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int folder = ::openat(parent, name.c_str(), flags);
    const bool existed = folder >= 0;
    if (folder < 0 && errno == ENOENT) {
        // Made with the sticky bit, taken off once the lock file is in it: an empty folder without
        // it is what a removal stopped before its last step leaves, never a folder being made.
        if (::mkdirat(parent, name.c_str(), 0777 | S_ISVTX) != 0 && errno != EEXIST)
            throwErrno(__FILE__, __LINE__, shownPath);
        folder = ::openat(parent, name.c_str(), flags);
    }
    if (folder < 0)
        throwErrno(__FILE__, __LINE__, shownPath);
    int lock = ::openat(folder, kLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    foundWithoutLock_ = existed && lock >= 0;
    if (lock < 0 && errno == EEXIST)
        lock = ::openat(folder, kLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (lock < 0) {
        const int error = errno;
        closeQuietly(folder);
        throw OSError(__FILE__, __LINE__, error, shownPath);
    }
    for (int attempt = 0; ::flock(lock, LOCK_EX | LOCK_NB) != 0; ++attempt) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            const int error = errno;
            closeQuietly(lock);
            closeQuietly(folder);
            throw OSError(__FILE__, __LINE__, error, shownPath);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            closeQuietly(lock);
            closeQuietly(folder);
            VEK_THROW(InternalError, "storebusyerror", shownPath);
        }
        std::this_thread::sleep_for(backOff(attempt));
    }
    // The holder before may have removed the folder, or its lock file, before this got the lock:
    // a lock on what is no longer there guards nothing.
    struct stat lockInfo {};
    struct stat named {};
    struct stat folderInfo {};
    struct stat folderNamed {};
    // Checked once the lock is taken, where its identity is needed anyway.
    if (::fstat(lock, &lockInfo) != 0 || !S_ISREG(lockInfo.st_mode)) {
        const int error = S_ISREG(lockInfo.st_mode) || lockInfo.st_mode == 0 ? errno : EINVAL;
        closeQuietly(lock);
        closeQuietly(folder);
        throw OSError(__FILE__, __LINE__, error, shownPath);
    }
    const bool current = lockInfo.st_nlink > 0 &&
                         ::fstatat(folder, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(lockInfo, named) &&
                         ::fstat(folder, &folderInfo) == 0 && folderInfo.st_nlink > 0 &&
                         ::fstatat(parent, name.c_str(), &folderNamed, AT_SYMLINK_NOFOLLOW) == 0 &&
                         sameFile(folderInfo, folderNamed);
    if (!current) {
        closeQuietly(lock);
        closeQuietly(folder);
        return false;
    }
    foundBeingMade_ = (folderInfo.st_mode & S_ISVTX) != 0;
    if (foundBeingMade_ && ::fchmod(folder, folderInfo.st_mode & 07777 & ~S_ISVTX) != 0) {
        const int error = errno;
        closeQuietly(lock);
        closeQuietly(folder);
        throw OSError(__FILE__, __LINE__, error, shownPath);
    }
    fd_ = folder;
    lock_ = lock;
    device_ = folderInfo.st_dev;
    inode_ = folderInfo.st_ino;
    return true;
}

void LockedDirectory::close()
{
    // Closing the only descriptor of the lock file's open description releases the lock.
    closeQuietly(lock_);
    closeQuietly(fd_);
    closeQuietly(parent_);
    name_.clear();
}

std::uint64_t LockedDirectory::generation() const
{
    char text[64] = {};
    const ssize_t got = ::pread(lock_, text, sizeof text - 1, 0);
    const std::size_t label = sizeof kGenerationLabel - 1;
    if (got < static_cast<ssize_t>(label) || std::strncmp(text, kGenerationLabel, label) != 0)
        return 0;
    return std::strtoull(text + label, nullptr, 10);
}

void LockedDirectory::setGeneration(std::uint64_t generation) const
{
    // Fixed width, written in place: the holder's pid is for a person who wonders who holds it.
    char text[96];
    const int length = std::snprintf(text, sizeof text, "%s%0*" PRIu64 "\r\npid %ld\r\n", kGenerationLabel,
                                     static_cast<int>(kGenerationDigits), generation, static_cast<long>(::getpid()));
    writeAtOffset(lock_, 0, std::string_view(text, static_cast<std::size_t>(length)));
}

std::vector<std::string> LockedDirectory::list() const
{
    std::vector<std::string> names;
    const int copy = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        throwErrno(__FILE__, __LINE__, name_);
    DIR* directory = ::fdopendir(copy);
    if (!directory) {
        const int error = errno;
        ::close(copy);
        VEK_THROW(OSError, error, name_);
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(directory);
    return names;
}

void LockedDirectory::removeTemporaries() const
{
    for (const std::string& name : list()) {
        if (name.starts_with(kTemporaryPrefix))
            unlinkAt(fd_, name);
    }
}

void LockedDirectory::removeAll(const std::string& last, const std::vector<std::string>& keep)
{
    for (const std::string& name : list()) {
        if (name != kLockName && name != last && std::find(keep.begin(), keep.end(), name) == keep.end())
            unlinkAt(fd_, name);
    }
    unlinkAt(fd_, kLockName);
    // After the lock file: a run that takes a new lock meanwhile still finds it.
    if (!last.empty())
        unlinkAt(fd_, last);
    // Another run may have opened the folder and put something in it meanwhile: then it stays.
    if (::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST &&
        errno != ENOENT)
        throwErrno(__FILE__, __LINE__, name_);
    close();
}

bool readFileAt(int directory, const std::string& name, std::string& text, std::size_t limit)
{
    const int fd = openFileAt(directory, name, O_RDONLY);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        throwErrno(__FILE__, __LINE__, name);
    }
    // Sized by the file, not by the limit: a store's index is read again whenever another process
    // changed it, and filling megabytes for a few hundred bytes each time costs more than the rest.
    struct stat info {};
    std::size_t room = limit;
    if (::fstat(fd, &info) == 0 && info.st_size >= 0)
        room = std::min<std::size_t>(limit, static_cast<std::size_t>(info.st_size) + 1);
    text.resize(room);
    std::size_t done = 0;
    while (done < limit) {
        if (done == text.size())
            text.resize(std::min(limit, 2 * text.size()));
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            VEK_THROW(OSError, error, name);
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    text.resize(done);
    return true;
}

void replaceFileAt(int directory, const std::string& name, std::string_view text)
{
    std::string temporary;
    const int fd = createTemporaryAt(directory, temporary);
    try {
        writeAtOffset(fd, 0, text);
        if (::close(fd) != 0)
            VEK_THROW(InternalError, "writeerror");
    } catch (...) {
        unlinkAt(directory, temporary);
        throw;
    }
    renameAt(directory, temporary, name);
}

void writeAtOffset(int fd, std::uint64_t offset, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote =
            ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(offset + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            VEK_THROW(InternalError, "writeerror");
        done += static_cast<std::size_t>(wrote);
    }
}

int openFileAt(int directory, const std::string& name, int flags)
{
    // Not blocking: a FIFO planted under the name would otherwise wait for its other end.
    const int fd = ::openat(directory, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        VEK_THROW(InternalError, "notregularfileerror", name);
    }
    // O_NONBLOCK stays: Linux ignores it for regular files.
    return fd;
}

int createTemporaryAt(int directory, std::string& name)
{
    thread_local std::minstd_rand random(static_cast<unsigned>(::getpid()) * 2654435761u);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = std::string(LockedDirectory::kTemporaryPrefix) + std::to_string(::getpid()) + "." +
               std::to_string(random());
        const int fd =
            ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            throwErrno(__FILE__, __LINE__, name);
    }
    VEK_THROW(OSError, EEXIST, name);
}

void renameAt(int directory, const std::string& from, const std::string& to)
{
    if (::renameat(directory, from.c_str(), directory, to.c_str()) != 0)
        throwErrno(__FILE__, __LINE__, to);
}

bool publishAt(int fromDirectory, const std::string& from, int toDirectory, const std::string& name)
{
    if (::renameat2(fromDirectory, from.c_str(), toDirectory, name.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        throwErrno(__FILE__, __LINE__, name);
    // File systems without RENAME_NOREPLACE: a hard link never replaces a name either.
    if (::linkat(fromDirectory, from.c_str(), toDirectory, name.c_str(), 0) != 0) {
        if (errno == EEXIST)
            return false;
        throwErrno(__FILE__, __LINE__, name);
    }
    unlinkAt(fromDirectory, from);
    return true;
}

void unlinkAt(int directory, const std::string& name, bool folder)
{
    if (::unlinkat(directory, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
        throwErrno(__FILE__, __LINE__, name);
}

bool isDirectoryAt(int directory, const std::string& name)
{
    struct stat info {};
    return ::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

void makeDirectoryAt(int directory, const std::string& name)
{
    // With the mark of a folder being made, as LockedDirectory makes its own: empty, it is a store
    // about to be used, not one a stopped removal left.
    if (::mkdirat(directory, name.c_str(), 0777 | S_ISVTX) != 0 && errno != EEXIST)
        throwErrno(__FILE__, __LINE__, name);
}

std::int64_t fileSizeAt(int directory, const std::string& name)
{
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

} // namespace Vek
