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

// Set by setWritingObserver and read by writingObserved and noteWriting. An empty function means
// no observer.
WritingObserver gWritingObserver;

// The folder of path below base, opened one component at a time without following a link; -1
// when that fails (the folder was swapped for a link, or is gone).
int openParent(int base, const std::string& path)
{
    // When the directory part is absolute, the walk starts at "/" and base is ignored. Otherwise
    // it starts at "." opened from base, which gives a separate descriptor, so closing it later
    // leaves base open.
    const PathParts parts = splitPath(path);
    std::string rest = parts.directory;
    int fd = ::openat(base, rest.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    // Once any open fails, fd stays -1 and the loop ends, so the caller gets -1.
    while (fd >= 0 && start < rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        const std::string component = rest.substr(start, end - start);
        start = end + 1;
        // Components left empty by doubled or trailing slashes, and ".", are skipped without an
        // open.
        if (component.empty() || component == ".")
            continue;
        // O_NOFOLLOW makes the open fail when a component is a symbolic link, so a folder swapped
        // for a link ends the walk with -1.
        const int next = ::openat(fd, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

} // namespace

// The entry takes ownership of directory, and its destructor closes it.
IncompleteFile::IncompleteFile(int directory, std::string name, std::string path, dev_t device, ino_t inode)
    : directory_(directory), name_(std::move(name)), path_(std::move(path)), device_(device), inode_(inode)
{
}

IncompleteFile::~IncompleteFile()
{
    if (directory_ >= 0)
        ::close(directory_);
}

// The source is left with -1, so only one of the two ever closes the descriptor.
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
    // An entry made by the default constructor, or by findIncompleteFile on a folder it could not
    // reach, has -1 and removes nothing. With AT_SYMLINK_NOFOLLOW, a link now under the name is
    // judged by its own identity, which never matches the noted file.
    if (directory_ < 0 || ::fstatat(directory_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // Something else under the name now is not ours to remove.
    if (info.st_dev != device_ || info.st_ino != inode_)
        return false;
    // An ENOENT here means the name went away between the check and the removal; that gives false
    // rather than an error.
    if (::unlinkat(directory_, name_.c_str(), 0) != 0) {
        if (errno == ENOENT)
            return false;
        const int error = errno;
        VEK_THROW(OSError, error, path_);
    }
    return true;
}

void IncompleteFiles::note(int base, const std::string& path, const std::string& absolute, int fd)
{
    struct stat own {};
    // With an open fd, the file's identity comes from fd. An empty absolute path, or an fstat that
    // fails, notes nothing.
    if (absolute.empty() || (fd >= 0 && ::fstat(fd, &own) != 0))
        return;
    const auto same = [&](const IncompleteFile& file) { return file.path() == absolute; };
    // Noting the same absolute path twice keeps only the first entry.
    if (std::any_of(files_.begin(), files_.end(), same))
        return;
    const int directory = openParent(base, path);
    struct stat named {};
    const std::string name = splitPath(path).name;
    if (directory < 0)
        return;
    // The name must be a regular file. With fd given, it must also still be the same file as fd,
    // so a different file put under the name meanwhile is not noted.
    if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        (fd >= 0 && (named.st_dev != own.st_dev || named.st_ino != own.st_ino))) {
        ::close(directory);
        return;
    }
    // The folder's descriptor passes to the new entry.
    files_.emplace_back(directory, name, absolute, named.st_dev, named.st_ino);
}

void IncompleteFiles::keep(const std::string& absolute)
{
    // Every entry with this path is dropped, and each one's destructor closes its folder.
    std::erase_if(files_, [&](const IncompleteFile& file) { return file.path() == absolute; });
}

std::vector<IncompleteFile> IncompleteFiles::take()
{
    return std::exchange(files_, {});
}

void IncompleteFiles::restore(std::vector<IncompleteFile> files)
{
    // Files taken [A, B] and noted since [C] end as [A, B, C], keeping the oldest first.
    for (IncompleteFile& file : files_)
        files.push_back(std::move(file));
    files_ = std::move(files);
}

void setWritingObserver(WritingObserver observer)
{
    gWritingObserver = std::move(observer);
}

bool writingObserved()
{
    return static_cast<bool>(gWritingObserver);
}

void noteWriting(const std::string& path, int fd, bool opened)
{
    // A missing observer or an empty path is skipped.
    if (gWritingObserver && !path.empty())
        gWritingObserver(path, fd, opened);
}

IncompleteFile findIncompleteFile(const std::string& path, dev_t device, ino_t inode)
{
    // Paths from another process are absolute, so the walk starts at "/".
    const int directory = openParent(AT_FDCWD, path);
    if (directory < 0)
        return {};
    return IncompleteFile(directory, splitPath(path).name, path, device, inode);
}

} // namespace Vek
