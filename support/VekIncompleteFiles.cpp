// Output files that an error left half-written, for the job that made them to remove.
#include "VekIncompleteFiles.h"

#include "VekError.h"
#include "VekFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Vek {

namespace {

thread_local std::vector<IncompleteFile> tIncomplete;
WritingObserver gWritingObserver;

std::string absolute(const std::string& path)
{
    const std::string normal = normalisePath(path);
    if (normal.starts_with('/'))
        return normal;
    try {
        return joinPath(currentDirectory(), normal);
    } catch (const Error&) {
        return {};
    }
}

// The folder of path, opened one component at a time without following a link; -1 when that
// fails (the folder was swapped for a link, or is gone).
int openParent(const std::string& path)
{
    const PathParts parts = splitPath(path);
    std::string rest = parts.directory;
    int fd = ::open(rest.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    while (fd >= 0 && start < rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        const std::string component = rest.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        const int next = ::openat(fd, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

} // namespace

IncompleteFile::IncompleteFile(int directory, std::string name, std::string path, dev_t device, ino_t inode)
    : directory_(directory), name_(std::move(name)), path_(std::move(path)), device_(device), inode_(inode)
{
}

IncompleteFile::~IncompleteFile()
{
    if (directory_ >= 0)
        ::close(directory_);
}

IncompleteFile::IncompleteFile(IncompleteFile&& other) noexcept
    : directory_(std::exchange(other.directory_, -1)), name_(std::move(other.name_)), path_(std::move(other.path_)),
      device_(other.device_), inode_(other.inode_)
{
}

IncompleteFile& IncompleteFile::operator=(IncompleteFile&& other) noexcept
{
    if (this != &other) {
        if (directory_ >= 0)
            ::close(directory_);
        directory_ = std::exchange(other.directory_, -1);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

bool IncompleteFile::remove() const
{
    struct stat info {};
    if (directory_ < 0 || ::fstatat(directory_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // Something else under the name now is not ours to remove.
    if (info.st_dev != device_ || info.st_ino != inode_)
        return false;
    if (::unlinkat(directory_, name_.c_str(), 0) != 0) {
        if (errno == ENOENT)
            return false;
        const int error = errno;
        VEK_THROW(OSError, error, path_);
    }
    return true;
}

void noteIncompleteFile(const std::string& path, int fd)
{
    std::string full = absolute(path);
    struct stat own {};
    if (full.empty() || (fd >= 0 && ::fstat(fd, &own) != 0))
        return;
    const auto same = [&](const IncompleteFile& file) { return file.path() == full; };
    if (std::any_of(tIncomplete.begin(), tIncomplete.end(), same))
        return;
    const int directory = openParent(path);
    struct stat named {};
    const std::string name = splitPath(path).name;
    if (directory < 0)
        return;
    if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        (fd >= 0 && (named.st_dev != own.st_dev || named.st_ino != own.st_ino))) {
        ::close(directory);
        return;
    }
    tIncomplete.emplace_back(directory, name, std::move(full), named.st_dev, named.st_ino);
}

void setWritingObserver(WritingObserver observer)
{
    gWritingObserver = std::move(observer);
}

void noteWriting(const std::string& path, int fd, bool opened)
{
    if (!gWritingObserver)
        return;
    const std::string full = absolute(path);
    if (!full.empty())
        gWritingObserver(full, fd, opened);
}

IncompleteFile findIncompleteFile(const std::string& path, dev_t device, ino_t inode)
{
    const int directory = openParent(path);
    if (directory < 0)
        return {};
    return IncompleteFile(directory, splitPath(path).name, path, device, inode);
}

void keepIncompleteFile(const std::string& path)
{
    const std::string full = absolute(path);
    std::erase_if(tIncomplete, [&](const IncompleteFile& file) { return file.path() == full; });
}

std::vector<IncompleteFile> takeIncompleteFiles()
{
    return std::exchange(tIncomplete, {});
}

void restoreIncompleteFiles(std::vector<IncompleteFile> files)
{
    for (IncompleteFile& file : tIncomplete)
        files.push_back(std::move(file));
    tIncomplete = std::move(files);
}

} // namespace Vek
