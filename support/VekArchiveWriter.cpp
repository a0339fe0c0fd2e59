// Vek::ArchiveWriter: places an archive's members below an output folder.
#include "VekArchiveWriter.h"

#include "VekDescriptor.h"
#include "VekOutputFolder.h"
#include "VekStreams.h"
#include "VekTime.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Vek {

namespace {

// The access time is UTIME_OMIT, so it stays as it is; only the modification time is set, from
// seconds since the Unix epoch.
void modificationOnly(std::int64_t seconds, std::timespec (&times)[2])
{
    times[0] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = Time::fromSeconds(seconds, Time::kUnixEpoch).toTimespec();
}

// O_EXCL with O_NOFOLLOW fails with EEXIST when anything, a dangling link included, has the name,
// so nothing is written through an existing entry; the mode is narrowed by the umask.
int createExclusive(int folder, const std::string& name)
{
    return ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// A separator goes in only after something nonempty, so {"", "b"} gives "b" while {"a", ""} gives
// "a/".
std::string joined(const ArchiveWriter::Components& components, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (!path.empty())
            path += '/';
        path += components[i];
    }
    return path;
}

} // namespace

ArchiveWriter::ArchiveWriter(const OutputFolder& folder) : chain_(folder.fd()) {}

// Every '/' ends a component and empty ones are kept: "a//b" gives "a", "", "b"; "a/" gives "a",
// ""; and "" gives one empty component.
ArchiveWriter::Components ArchiveWriter::split(const std::string& path)
{
    Components parts;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool ArchiveWriter::isFile(int folder, const std::string& name)
{
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// The chain keeps its own descriptor; the caller gets a close-on-exec duplicate that stays open
// whatever the chain does with its own.
int ArchiveWriter::holdFolder(const Components& components)
{
    const int held = chain_.open(components, false);
    return held < 0 ? -1 : ::fcntl(held, F_DUPFD_CLOEXEC, 0);
}

void ArchiveWriter::discard(int folder, const std::string& name)
{
    ::unlinkat(folder, name.c_str(), 0);
}

bool ArchiveWriter::isDiskError(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EROFS:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

// components must not be empty: all but the last are opened through the chain, and made when
// missing.
int ArchiveWriter::parentFolder(const Components& components, std::size_t& blocked)
{
    blocked = 0;
    const Components parents(components.begin(), components.end() - 1);
    const int folder = chain_.open(parents, true, &blocked);
    if (folder >= 0)
        return folder;
    const int error = errno;
    // A link on the way, planted or made by the archive, could lead the member anywhere.
    if (error == ENOTDIR && blocked > 0)
        return -1;
    // Any other failure leaves blocked at 0 and becomes an OSError naming the parent path.
    blocked = 0;
    VEK_THROW(OSError, error, joined(parents, parents.size()));
}

void ArchiveWriter::removeEntry(int folder, const std::string& name, const std::string& path)
{
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    const bool isFolder = S_ISDIR(info.st_mode);
    // rmdir of a folder that is not empty may report EEXIST or ENOTEMPTY; both come out as
    // ENOTEMPTY, and ENOENT passes because the entry is gone either way.
    if (::unlinkat(folder, name.c_str(), isFolder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
        const int error = errno;
        VEK_THROW(OSError, error == EEXIST ? ENOTEMPTY : error, path);
    }
    // A folder held on the way to earlier members may have been this one.
    if (isFolder)
        chain_.forget();
}

void ArchiveWriter::removeUnlessFolder(int folder, const std::string& name, const std::string& path)
{
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
        removeEntry(folder, name, path);
}

int ArchiveWriter::createFile(const Components& components, const std::string& path, int& folder, std::size_t& blocked)
{
    const std::string& name = components.back();
    // When the name is free this is the only openat; only EEXIST leads to removal and a second
    // try.
    int fd = createExclusive(folder, name);
    if (fd < 0 && errno == EEXIST) {
        // Whatever is there goes first, as GNU tar does; an empty folder removed may have been
        // one the chain held, so the member's folder is asked for again.
        removeEntry(folder, name, path);
        folder = parentFolder(components, blocked);
        fd = folder < 0 ? -1 : createExclusive(folder, name);
        // A blocked way on the second try leaves fd at -1 with errno ENOTDIR, which the OSError
        // below carries.
        if (folder < 0)
            errno = ENOTDIR;
    }
    if (fd < 0) {
        const int error = errno;
        VEK_THROW(OSError, error, path);
    }
    return fd;
}

bool ArchiveWriter::makeFolder(const Components& components, const std::string& path, std::int64_t seconds,
                               std::size_t& blocked)
{
    const int parent = parentFolder(components, blocked);
    if (parent < 0)
        return false;
    // A file or a link in its place goes; a folder stays and takes the members to come.
    removeUnlessFolder(parent, components.back(), path);
    if (chain_.open(components, true) < 0) {
        const int error = errno;
        VEK_THROW(OSError, error, path);
    }
    // Keyed by path: a folder met again keeps the last time given, applied only by
    // applyFolderTimes.
    folderTimes_[path] = seconds;
    return true;
}

void ArchiveWriter::hardLink(int fromFolder, const std::string& from, const std::string& fromPath, int folder,
                             const std::string& name, const std::string& path)
{
    // With flags 0, when from is a symbolic link the new name links to the link itself, not its
    // target.
    if (::linkat(fromFolder, from.c_str(), folder, name.c_str(), 0) == 0)
        return;
    int error = errno;
    // Another file system, one without hard links, or a file with all the links it may have: a
    // copy stands in.
    if (error != EXDEV && error != EPERM && error != EMLINK && error != EOPNOTSUPP)
        VEK_THROW(OSError, error, path);
    const Descriptor source(::openat(fromFolder, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (source.get() < 0) {
        const int openError = errno;
        VEK_THROW(OSError, openError, fromPath);
    }
    const Descriptor to(createExclusive(folder, name));
    // The 64 KiB buffer is allocated only when the target was created; otherwise the loop is
    // skipped with that open error.
    error = to.get() < 0 ? errno : 0;
    std::vector<char> buffer(error == 0 ? 1 << 16 : 0);
    // Copies until read returns 0; EINTR retries the read, and any other read or write failure
    // keeps its errno and ends the loop.
    while (error == 0) {
        const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        if (!writeAllTo(to.get(), buffer.data(), static_cast<std::size_t>(got)))
            error = errno;
    }
    struct stat info {};
    // Only a complete copy takes the source's modification time; the access time stays, and a
    // failing futimens is ignored.
    if (error == 0 && ::fstat(source.get(), &info) == 0) {
        const std::timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
        ::futimens(to.get(), times);
    }
    if (error != 0) {
        if (to.get() >= 0)
            ::unlinkat(folder, name.c_str(), 0);
        VEK_THROW(OSError, error, path);
    }
}

void ArchiveWriter::setTime(int fd, const std::string& path, std::int64_t seconds)
{
    // Out-of-range times are skipped quietly, the file keeping the time it has.
    if (!inTimeRange(seconds))
        return;
    std::timespec times[2];
    modificationOnly(seconds, times);
    if (::futimens(fd, times) != 0) {
        const int error = errno;
        VEK_THROW(WindowsError, error, path);
    }
}

void ArchiveWriter::deferLink(const std::string& path, Link link)
{
    // linkIndex_ maps each path to its position in links_: deferring "a", "b", then "a" again
    // leaves the order a, b, with the second a's target.
    const auto [at, added] = linkIndex_.try_emplace(path, links_.size());
    if (added)
        links_.push_back(std::move(link));
    else
        links_[at->second] = std::move(link);
}

void ArchiveWriter::makeLinks(const std::function<void(const Link& link, std::size_t blocked, const OSError* error)>& made)
{
    for (const Link& link : links_) {
        const std::string path = joined(link.components, link.components.size());
        const std::string& name = link.components.back();
        try {
            std::size_t blocked = 0;
            // Each link finds its folder as a member does; a blocked way is reported with its
            // count and no error.
            const int folder = parentFolder(link.components, blocked);
            if (folder < 0) {
                made(link, blocked, nullptr);
                continue;
            }
            // symlinkat makes no link over an existing name, so a later member at this path makes
            // it fail with EEXIST.
            if (::symlinkat(link.target.c_str(), folder, name.c_str()) != 0) {
                const int error = errno;
                VEK_THROW(OSError, error, path);
            }
            if (inTimeRange(link.modificationTime)) {
                std::timespec times[2];
                modificationOnly(link.modificationTime, times);
                // The link's own time; a system that keeps none for links leaves it.
                ::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
            }
        } catch (const OSError& error) {
            // Each link reaches made once: blocked, failed here, or made below.
            made(link, 0, &error);
            continue;
        }
        made(link, 0, nullptr);
    }
    links_.clear();
    linkIndex_.clear();
}

void ArchiveWriter::applyFolderTimes()
{
    // std::map walks paths in string order, so "a" comes before "a/b".
    for (const auto& [path, seconds] : folderTimes_) {
        if (!inTimeRange(seconds))
            continue;
        Components folders = split(path);
        const std::string name = folders.back();
        folders.pop_back();
        // Through the folders held, like everything else below the output folder.
        const int parent = chain_.open(folders, false);
        if (parent < 0)
            continue;
        std::timespec times[2];
        modificationOnly(seconds, times);
        // ENOENT passes: the folder may have been removed after it was made.
        if (::utimensat(parent, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) {
            const int error = errno;
            VEK_THROW(WindowsError, error, path);
        }
    }
}

} // namespace Vek
