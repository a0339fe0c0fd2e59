// The POSIX file system services, with the checked creation of output files below a folder.
#include "VekFileSystem.h"

#include "VekDescriptor.h"
#include "VekError.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vek {

namespace {

// The path for the *at calls: "." for the base itself.
const char* atPath(const std::string& normal)
{
    return normal.empty() ? "." : normal.c_str();
}

Time statTime(int base, const std::string& path, bool creation)
{
    const std::string normal = normalisePath(path);
    struct statx info {};
    if (::statx(base, atPath(normal), 0, STATX_MTIME | STATX_BTIME, &info) == 0) {
        const auto& stamp = creation && (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
        std::timespec moment{};
        moment.tv_sec = stamp.tv_sec;
        moment.tv_nsec = stamp.tv_nsec;
        return Time::fromTimespec(moment);
    }
    // Kernels or sandboxes without statx still answer stat.
    struct stat fallback {};
    if (errno == ENOSYS && ::fstatat(base, atPath(normal), &fallback, 0) == 0)
        return Time::fromTimespec(fallback.st_mtim);
    return Time();
}

// The components of an output path, after refusing whatever could lead out of the base.
std::vector<std::string> outputComponents(const std::string& path)
{
    const std::string normal = normalisePath(path);
    if (normal.empty())
        VEK_THROW(OSError, ENOENT, path);
    // A NUL would cut the name the system sees, turning "..\0x" into "..".
    if (normal.front() == '/' || normal.find('\0') != std::string::npos)
        VEK_THROW(InternalError, "unsafepatherror", path);
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= normal.size()) {
        std::size_t end = normal.find('/', start);
        if (end == std::string::npos)
            end = normal.size();
        std::string component = normal.substr(start, end - start);
        // A store is reached only through its own locked folder, never by a path of output.
        if (component == ".." || isStoreName(component))
            VEK_THROW(InternalError, "unsafepatherror", path);
        if (!component.empty())
            components.push_back(std::move(component));
        start = end + 1;
    }
    return components;
}

// Opens one directory below parent without following a symbolic link.
int openDirectoryBelow(int parent, const std::string& name)
{
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Walks the first count components from base, optionally creating missing ones, and returns the
// folder reached: held owns it, or base itself when count is 0.
int walkDirectories(int base, Descriptor& held, const std::vector<std::string>& components, std::size_t count,
                    bool create, const std::string& path)
{
    int at = base;
    for (std::size_t i = 0; i < count; ++i) {
        if (create && ::mkdirat(at, components[i].c_str(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            VEK_THROW(OSError, error, path);
        }
        const int next = openDirectoryBelow(at, components[i]);
        if (next < 0) {
            const int error = errno;
            VEK_THROW(OSError, error, path);
        }
        held.reset(next);
        at = next;
    }
    return at;
}

// The folder of an output path, reached one component at a time without following a link, and
// the path's last component: what a change below the output directory acts on, so that a folder
// swapped for a link meanwhile cannot redirect it.
int walkToParent(int base, Descriptor& held, const std::string& path, std::string& name)
{
    const std::vector<std::string> components = outputComponents(path);
    name = components.back();
    return walkDirectories(base, held, components, components.size() - 1, false, path);
}

bool isOutputPath(const std::string& path)
{
    return !normalisePath(path).starts_with('/');
}

// The folder and name a change acts on: reached safely for an output path, as given otherwise.
int changeTarget(int base, Descriptor& held, const std::string& normal, std::string& name)
{
    if (!isOutputPath(normal)) {
        name = normal;
        return base;
    }
    return walkToParent(base, held, normal, name);
}

} // namespace

bool exists(int base, const std::string& path)
{
    struct stat info {};
    return ::fstatat(base, atPath(normalisePath(path)), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool isDirectory(int base, const std::string& path)
{
    struct stat info {};
    return ::fstatat(base, atPath(normalisePath(path)), &info, 0) == 0 && S_ISDIR(info.st_mode);
}

void makeDirectories(const std::string& path)
{
    const std::string normal = normalisePath(path);
    // Mostly the whole path is there already (every job of a run into one folder).
    if (isDirectory(normal))
        return;
    // Each prefix ending before a separator is one directory to make; the root already is.
    for (std::size_t end = 1; end <= normal.size(); ++end) {
        if (end < normal.size() && normal[end] != '/')
            continue;
        const std::string prefix = normal.substr(0, end);
        if (prefix.back() == '/')
            continue;
        if (::mkdir(prefix.c_str(), 0777) == 0)
            continue;
        int error = errno;
        if (error == EEXIST) {
            if (isDirectory(prefix))
                continue;
            error = ENOTDIR;
        }
        VEK_THROW(WindowsError, error, path);
    }
}

std::string currentDirectory()
{
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        const int error = errno;
        if (error != ERANGE)
            VEK_THROW(WindowsError, error);
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    return buffer;
}

void deleteFile(int base, const std::string& path)
{
    const std::string normal = normalisePath(path);
    Descriptor held;
    std::string name;
    int directory = base;
    try {
        directory = changeTarget(base, held, normal, name);
    } catch (const OSError& error) {
        // No folder, no file in it.
        if (error.errorCode() == ENOENT)
            return;
        throw;
    }
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        const int error = errno;
        VEK_THROW(OSError, error, path);
    }
    if (::unlinkat(directory, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        const int error = errno;
        VEK_THROW(OSError, error, path);
    }
}

void rename(int base, const std::string& oldPath, const std::string& newPath)
{
    const PathParts from = splitPath(oldPath);
    const PathParts to = splitPath(newPath);
    if (!to.directory.empty() && to.directory != from.directory)
        VEK_THROW(InternalError, "invalidrenameerror", oldPath + " -> " + newPath);

    const std::string joined = joinPath(from.directory, from.name);
    Descriptor held;
    std::string source;
    const int directory = changeTarget(base, held, joined, source);
    const std::string target = isOutputPath(joined) ? to.name : joinPath(from.directory, to.name);
    // Like the Windows move the names come from, an existing target is refused, never replaced.
    if (::renameat2(directory, source.c_str(), directory, target.c_str(), RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // File systems without RENAME_NOREPLACE: a hard link never replaces a name either.
        if (::linkat(directory, source.c_str(), directory, target.c_str(), 0) == 0) {
            ::unlinkat(directory, source.c_str(), 0);
            return;
        }
        error = errno;
    }
    VEK_THROW(WindowsError, error, oldPath);
}

void createLink(int base, const std::string& target, const std::string& linkPath)
{
    const std::vector<std::string> components = outputComponents(withSuffix(linkPath, ".lnk"));
    Descriptor held;
    int directory = base;
    try {
        directory = walkDirectories(base, held, components, components.size() - 1, false, linkPath);
    } catch (const OSError&) {
        // A link is a convenience: if its place cannot be reached safely, there is no link.
        return;
    }
    ::symlinkat(target.c_str(), directory, components.back().c_str());
}

Time creationTime(int base, const std::string& path)
{
    return statTime(base, path, true);
}

Time modificationTime(int base, const std::string& path)
{
    return statTime(base, path, false);
}

void setCreationTime(const std::string&, const Time&) {}

void setModificationTime(int base, const std::string& path, const Time& time)
{
    const std::string normal = normalisePath(path);
    Descriptor held;
    std::string name;
    int directory = base;
    try {
        directory = changeTarget(base, held, normal, name);
    } catch (const OSError&) {
        // Unreachable without following a link: left alone, like a file that cannot be opened.
        return;
    }
    struct stat info {};
    // A symbolic link is left alone like an unopenable file: its target may lie outside the output.
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode))
        return;
    std::timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = time.toTimespec();
    if (::utimensat(directory, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        VEK_THROW(WindowsError, error, path);
    }
}

std::vector<std::string> listDirectory(int base, const std::string& path)
{
    const int fd = ::openat(base, atPath(normalisePath(path)), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* directory = fd < 0 ? nullptr : ::fdopendir(fd);
    if (directory == nullptr) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        VEK_THROW(OSError, error, path);
    }
    std::vector<std::string> entries;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            entries.push_back(joinPath(path, name));
    }
    ::closedir(directory);
    return entries;
}

namespace {

std::string userName(const char* fallback)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr)
        return fallback;
    return found->pw_name;
}

} // namespace

std::string currentUserName()
{
    return userName("root");
}

std::string currentGroupName()
{
    return userName("wheel");
}

std::uint64_t fileSize(int base, const std::string& path)
{
    struct stat info {};
    if (::fstatat(base, atPath(normalisePath(path)), &info, 0) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

int openOutputFile(int base, const std::string& path, int flags)
{
    const std::vector<std::string> components = outputComponents(path);
    Descriptor held;
    const int directory = walkDirectories(base, held, components, components.size() - 1, false, path);
    // Not blocking: a FIFO planted under the name would otherwise wait for its other end for ever.
    const int fd = ::openat(directory, components.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int error = errno;
        VEK_THROW(OSError, error, path);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        VEK_THROW(InternalError, "notregularfileerror", path);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void moveOutputFile(int base, const std::string& from, const std::string& to)
{
    const std::vector<std::string> source = outputComponents(from);
    const std::vector<std::string> target = outputComponents(to);
    Descriptor heldSource;
    const int sourceDirectory = walkDirectories(base, heldSource, source, source.size() - 1, false, from);
    Descriptor heldTarget;
    const int targetDirectory = walkDirectories(base, heldTarget, target, target.size() - 1, false, to);
    const char* const sourceName = source.back().c_str();
    const char* const targetName = target.back().c_str();
    if (::renameat2(sourceDirectory, sourceName, targetDirectory, targetName, RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // File systems without RENAME_NOREPLACE: check first, at the cost of a small race.
        struct stat info {};
        if (::fstatat(targetDirectory, targetName, &info, AT_SYMLINK_NOFOLLOW) == 0)
            error = EEXIST;
        else if (::renameat(sourceDirectory, sourceName, targetDirectory, targetName) == 0)
            return;
        else
            error = errno;
    }
    VEK_THROW(OSError, error, from);
}

int openUnnamedOutputFile(int base)
{
    return ::openat(base, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

std::string nameOutputFile(int base, int fd, const std::string& path, NameNumbering* numbering)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    std::string previous;
    for (;;) {
        const std::string candidate = uniquePath(base, path, numbering);
        if (candidate == previous)
            VEK_THROW(OSError, EEXIST, candidate);
        previous = candidate;
        Descriptor held;
        std::string name;
        const int directory = walkToParent(base, held, candidate, name);
        // A link never replaces a name: taken since the look, the next look passes it by.
        if (::linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return candidate;
        if (errno == EEXIST)
            continue;
        // Without /proc the descriptor itself, which needs the right to find files by descriptor.
        if (errno == ENOENT && ::linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0)
            return candidate;
        const int error = errno;
        VEK_THROW(OSError, error, candidate);
    }
}

void makeOutputDirectories(int base, const std::string& path)
{
    const std::vector<std::string> components = outputComponents(path);
    Descriptor held;
    walkDirectories(base, held, components, components.size(), true, path);
}

std::string makeUniqueOutputDirectory(int base, const std::string& path, NameNumbering* numbering)
{
    for (std::uint64_t attempt = 0; attempt < kUniqueNameLimit; ++attempt) {
        const std::string candidate = uniqueDirectoryPath(base, path, numbering);
        const std::vector<std::string> components = outputComponents(candidate);
        Descriptor held;
        const int directory = walkDirectories(base, held, components, components.size() - 1, true, candidate);
        if (::mkdirat(directory, components.back().c_str(), 0777) == 0)
            return candidate;
        // Made by someone else since it was found free: the next free name.
        if (errno != EEXIST) {
            const int error = errno;
            VEK_THROW(OSError, error, candidate);
        }
    }
    VEK_THROW(InternalError, "uniquenameerror", path);
}

int openOutputDirectory(int base, const std::string& path, bool create)
{
    // The empty path is the base itself.
    const std::vector<std::string> components = path.empty() ? std::vector<std::string>{} : outputComponents(path);
    Descriptor held;
    const int directory = walkDirectories(base, held, components, components.size(), create, path);
    const int fd = directory == base ? ::openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : held.release();
    if (fd < 0) {
        const int error = errno;
        VEK_THROW(OSError, error, path);
    }
    return fd;
}

} // namespace Vek
