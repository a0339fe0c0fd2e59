// File naming and the POSIX file system services, with the checked creation of output files.
#include "VekFileSystem.h"

#include "VekCatalogue.h"
#include "VekDescriptor.h"
#include "VekError.h"
#include "VekInvisibleControls.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>
#include <tuple>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vek {

namespace {

constexpr std::size_t kNameLimit = 80;
constexpr std::uint64_t kAttemptLimit = 1000;
// No folder holds this many files of one name; a name past it is an error for that file.
constexpr std::uint64_t kNumberLimit = 100000000;

std::string replaceForbidden(const std::string& name)
{
    std::string result = normalisePath(name);
    // Marks and overrides of writing direction make a name read otherwise than it is.
    for (std::size_t at = 0; at < result.size(); ++at) {
        if (const std::size_t size = invisibleControlAt(result, at))
            result.replace(at, size, "-");
    }
    for (char& c : result) {
        switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
        // A NUL would end the name the system sees.
        case '\0':
        // A line break would let a name forge lines of the log that shows it.
        case '\n':
        case '\r':
            c = '-';
            break;
        default:
            // Other control characters (ESC, BEL...) would act on the terminal that lists the folder.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '-';
            break;
        }
    }
    return result;
}

// A last "." would vanish on some systems and makes "." and ".." possible.
std::string endWithoutDot(std::string name)
{
    if (!name.empty() && name.back() == '.')
        name.back() = '_';
    return name;
}

// Cuts a name to at most limit bytes, before a UTF-8 character that the cut would split: names
// stay valid UTF-8. Bytes that are not UTF-8 are cut where they fall.
void cutName(std::string& name, std::size_t limit)
{
    if (name.size() <= limit)
        return;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(name[i]); };
    std::size_t cut = limit;
    if ((byte(cut) & 0xC0) == 0x80) {
        std::size_t lead = cut;
        while (lead > 0 && cut - lead < 3 && (byte(lead - 1) & 0xC0) == 0x80)
            --lead;
        if (lead > 0) {
            const unsigned char b = byte(lead - 1);
            const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (length > 1 && lead - 1 + length > cut)
                cut = lead - 1;
        }
    }
    name.resize(cut);
}

// Where the numbering of a name went on the last time: numbers below it were taken then. A name
// given many times (unnamed attachments) costs the same each time, not more with every one.
struct NumberingKey {
    dev_t device;
    ino_t inode;
    std::string name;
    bool operator<(const NumberingKey& other) const
    {
        return std::tie(device, inode, name) < std::tie(other.device, other.inode, other.name);
    }
};
thread_local std::map<NumberingKey, std::uint64_t> tNumbering;

std::string numbered(const NameParts& name, std::uint64_t n)
{
    std::string stem = name.stem;
    const auto extensionLength = static_cast<std::ptrdiff_t>(name.extension.size());
    if (n < kAttemptLimit) {
        // The length rule uses n / 10, not the digit count of n; names depend on it.
        const auto tenths = static_cast<std::ptrdiff_t>(n / 10);
        const auto stemLength = static_cast<std::ptrdiff_t>(stem.size());
        if (stemLength + tenths + 2 > static_cast<std::ptrdiff_t>(kNameLimit)) {
            const std::ptrdiff_t keep =
                name.extension.empty() ? kNameLimit - tenths - 2 : kNameLimit - tenths - extensionLength - 3;
            cutName(stem, static_cast<std::size_t>(std::max<std::ptrdiff_t>(keep, 0)));
        }
    } else {
        // Past the attempts the names were made for, the digits themselves count: a name is never
        // given twice, and never grows past the limit.
        const auto digits = static_cast<std::ptrdiff_t>(std::to_string(n).size());
        const std::ptrdiff_t keep = kNameLimit - digits - 1 - (name.extension.empty() ? 0 : extensionLength + 1);
        cutName(stem, static_cast<std::size_t>(std::max<std::ptrdiff_t>(keep, 0)));
    }
    std::string candidate = stem + "-" + std::to_string(n);
    if (!name.extension.empty())
        candidate += "." + name.extension;
    return candidate;
}

std::string uniqueName(const std::string& path, bool withExtension)
{
    const PathParts parts = splitPath(path);
    if (!parts.directory.empty() && !exists(parts.directory))
        return path;
    if (!exists(path))
        return path;

    NameParts name{parts.name, {}};
    if (withExtension)
        name = splitExtension(parts.name);
    struct stat folder {};
    const bool known = ::stat(parts.directory.empty() ? "." : normalisePath(parts.directory).c_str(), &folder) == 0;
    NumberingKey key{folder.st_dev, folder.st_ino, parts.name};
    std::uint64_t n = 1;
    if (known) {
        const auto found = tNumbering.find(key);
        // Only while the last name numbered then still exists: the folder may be another one now.
        if (found != tNumbering.end() && found->second > 1 &&
            exists(joinPath(parts.directory, numbered(name, found->second - 1))))
            n = found->second;
    }
    for (; n < kNumberLimit; ++n) {
        const std::string candidate = joinPath(parts.directory, numbered(name, n));
        if (!exists(candidate)) {
            if (known && n > 1)
                tNumbering[key] = n;
            return candidate;
        }
    }
    VEK_THROW(InternalError, "uniquenameerror", path);
}

Time statTime(const std::string& path, bool creation)
{
    const std::string normal = normalisePath(path);
    struct statx info {};
    if (::statx(AT_FDCWD, normal.c_str(), 0, STATX_MTIME | STATX_BTIME, &info) == 0) {
        const auto& stamp = creation && (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
        std::timespec moment{};
        moment.tv_sec = stamp.tv_sec;
        moment.tv_nsec = stamp.tv_nsec;
        return Time::fromTimespec(moment);
    }
    // Kernels or sandboxes without statx still answer stat.
    struct stat fallback {};
    if (errno == ENOSYS && ::stat(normal.c_str(), &fallback) == 0)
        return Time::fromTimespec(fallback.st_mtim);
    return Time();
}

// The components of an output path, after refusing whatever could lead out of the current directory.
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

// Walks the first count components from the current directory; optionally creates missing ones.
void walkDirectories(Descriptor& directory, const std::vector<std::string>& components, std::size_t count, bool create,
                     const std::string& path)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (create && ::mkdirat(directory.get(), components[i].c_str(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            VEK_THROW(OSError, error, path);
        }
        const int next = openDirectoryBelow(directory.get(), components[i]);
        if (next < 0) {
            const int error = errno;
            VEK_THROW(OSError, error, path);
        }
        directory.reset(next);
    }
}

// The folder of an output path, reached one component at a time without following a link, and
// the path's last component: what a change below the output directory acts on, so that a folder
// swapped for a link meanwhile cannot redirect it.
std::string walkToParent(Descriptor& directory, const std::string& path)
{
    const std::vector<std::string> components = outputComponents(path);
    walkDirectories(directory, components, components.size() - 1, false, path);
    return components.back();
}

bool isOutputPath(const std::string& path)
{
    return !normalisePath(path).starts_with('/');
}

} // namespace

std::string normalisePath(const std::string& path)
{
    std::string result = path;
    for (char& c : result) {
        if (c == '\\')
            c = '/';
    }
    if (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    const std::string normal = normalisePath(directory);
    if (normal.empty())
        return name;
    if (normal.back() == '/')
        return normal + name;
    return normal + "/" + name;
}

namespace {

constexpr std::string_view kStoreSuffix = ".parts";

// A name that could be a segment store's folder is numbered as a clash is, but after its whole
// name, so that the number does not leave it ending in the store's suffix.
std::string awayFromStores(std::string name)
{
    if (!isStoreName(name))
        return name;
    std::string stem = name.substr(0, name.size() - kStoreSuffix.size());
    const std::string suffix = name.substr(stem.size()) + "-1";
    cutName(stem, kNameLimit - suffix.size());
    return stem + suffix;
}

std::string sanitisedFileName(const std::string& name)
{
    if (name.empty())
        return messageText("untitled");
    std::string result = replaceForbidden(name);
    if (result.size() > kNameLimit) {
        const NameParts parts = splitExtension(result);
        if (parts.extension.empty()) {
            cutName(result, kNameLimit);
        } else {
            cutName(result, kNameLimit - 1 - parts.extension.size());
            result += "." + parts.extension;
        }
    }
    return endWithoutDot(std::move(result));
}

} // namespace

std::string sanitiseFileName(const std::string& name)
{
    return awayFromStores(sanitisedFileName(name));
}

std::string sanitiseDirectoryName(const std::string& name)
{
    if (name.empty())
        return messageText("untitled");
    std::string result = replaceForbidden(name);
    cutName(result, kNameLimit);
    return awayFromStores(endWithoutDot(std::move(result)));
}

bool isStoreName(const std::string& name)
{
    // Without regard to case: on a folder that ignores it, "X.PARTS" is the store "x.parts".
    if (name.size() < kStoreSuffix.size())
        return false;
    const std::size_t at = name.size() - kStoreSuffix.size();
    for (std::size_t i = 0; i < kStoreSuffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[at + i])) != kStoreSuffix[i])
            return false;
    }
    return true;
}

std::string storeDirectoryName(const std::string& name)
{
    return sanitisedFileName(name + std::string(kStoreSuffix));
}

PathParts splitPath(const std::string& path)
{
    const std::string normal = normalisePath(path);
    const std::size_t cut = normal.rfind('/');
    if (cut == std::string::npos)
        return {"", normal};
    // A name in the root keeps the root as its directory, so that joining gives the path back.
    return {cut == 0 ? "/" : normal.substr(0, cut), normal.substr(cut + 1)};
}

NameParts splitExtension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot - 1 >= 8)
        return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string withSuffix(const std::string& path, const std::string& suffix)
{
    if (path.ends_with(suffix))
        return path;
    return path + suffix;
}

std::string uniquePath(const std::string& path)
{
    return uniqueName(path, true);
}

std::string reserveUniquePath(const std::string& path)
{
    return reserveFreePath([&] { return uniquePath(path); });
}

std::string reserveFreePath(const std::function<std::string()>& look)
{
    std::string previous;
    for (;;) {
        const std::string candidate = look();
        if (candidate == previous)
            VEK_THROW(OSError, EEXIST, candidate);
        previous = candidate;
        try {
            ::close(openOutputFile(candidate, O_WRONLY | O_CREAT | O_EXCL));
            return candidate;
        } catch (const OSError& error) {
            // Taken since the look: it exists now, so the next look passes it by.
            if (error.errorCode() != EEXIST)
                throw;
        }
    }
}

std::string uniqueDirectoryPath(const std::string& path)
{
    return uniqueName(path, false);
}

std::string temporaryPath()
{
    return uniquePath("temp");
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(normalisePath(path).c_str(), &info) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(normalisePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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

namespace {
thread_local std::uint64_t tDirectoryChanges = 0;
} // namespace

std::uint64_t directoryChanges()
{
    return tDirectoryChanges;
}

void noteDirectoryChange()
{
    ++tDirectoryChanges;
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

void setCurrentDirectory(const std::string& path)
{
    if (path.empty())
        return;
    noteDirectoryChange();
    if (::chdir(normalisePath(path).c_str()) != 0) {
        const int error = errno;
        VEK_THROW(OSError, error, path);
    }
}

CurrentDirectoryKeeper::CurrentDirectoryKeeper()
    // A descriptor, not a name: it finds the directory again even if it was renamed meanwhile.
    : directory_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC))
{
    if (directory_ < 0) {
        const int error = errno;
        VEK_THROW(WindowsError, error);
    }
}

CurrentDirectoryKeeper::~CurrentDirectoryKeeper()
{
    // Nothing sensible is left to do in a destructor if the directory has become unreachable.
    noteDirectoryChange();
    [[maybe_unused]] const int result = ::fchdir(directory_);
    ::close(directory_);
}

void deleteFile(const std::string& path)
{
    const std::string normal = normalisePath(path);
    Descriptor directory;
    std::string name = normal;
    if (isOutputPath(normal)) {
        try {
            name = walkToParent(directory, normal);
        } catch (const OSError& error) {
            // No folder, no file in it.
            if (error.errorCode() == ENOENT)
                return;
            throw;
        }
    }
    struct stat info {};
    if (::fstatat(directory.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        const int error = errno;
        VEK_THROW(OSError, error, path);
    }
    if (::unlinkat(directory.get(), name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        const int error = errno;
        VEK_THROW(OSError, error, path);
    }
}

void rename(const std::string& oldPath, const std::string& newPath)
{
    const PathParts from = splitPath(oldPath);
    const PathParts to = splitPath(newPath);
    if (!to.directory.empty() && to.directory != from.directory)
        VEK_THROW(InternalError, "invalidrenameerror", oldPath + " -> " + newPath);

    Descriptor directory;
    std::string source = joinPath(from.directory, from.name);
    std::string target = joinPath(from.directory, to.name);
    if (isOutputPath(source)) {
        source = walkToParent(directory, source);
        target = to.name;
    }
    // Like the Windows move the names come from, an existing target is refused, never replaced.
    if (::renameat2(directory.get(), source.c_str(), directory.get(), target.c_str(), RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // File systems without RENAME_NOREPLACE: a hard link never replaces a name either.
        if (::linkat(directory.get(), source.c_str(), directory.get(), target.c_str(), 0) == 0) {
            ::unlinkat(directory.get(), source.c_str(), 0);
            return;
        }
        error = errno;
    }
    VEK_THROW(WindowsError, error, oldPath);
}

void createLink(const std::string& target, const std::string& linkPath)
{
    const std::vector<std::string> components = outputComponents(withSuffix(linkPath, ".lnk"));
    Descriptor directory;
    try {
        walkDirectories(directory, components, components.size() - 1, false, linkPath);
    } catch (const OSError&) {
        // A link is a convenience: if its place cannot be reached safely, there is no link.
        return;
    }
    ::symlinkat(target.c_str(), directory.get(), components.back().c_str());
}

Time creationTime(const std::string& path)
{
    return statTime(path, true);
}

Time modificationTime(const std::string& path)
{
    return statTime(path, false);
}

void setCreationTime(const std::string&, const Time&) {}

void setModificationTime(const std::string& path, const Time& time)
{
    const std::string normal = normalisePath(path);
    Descriptor directory;
    std::string name = normal;
    if (isOutputPath(normal)) {
        try {
            name = walkToParent(directory, normal);
        } catch (const OSError&) {
            // Unreachable without following a link: left alone, like a file that cannot be opened.
            return;
        }
    }
    struct stat info {};
    // A symbolic link is left alone like an unopenable file: its target may lie outside the output.
    if (::fstatat(directory.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode))
        return;
    std::timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = time.toTimespec();
    if (::utimensat(directory.get(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        VEK_THROW(WindowsError, error, path);
    }
}

std::vector<std::string> listDirectory(const std::string& path)
{
    DIR* directory = ::opendir(normalisePath(path).c_str());
    if (directory == nullptr) {
        const int error = errno;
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

std::uint64_t fileSize(const std::string& path)
{
    struct stat info {};
    if (::stat(normalisePath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

int openOutputFile(const std::string& path, int flags)
{
    const std::vector<std::string> components = outputComponents(path);
    Descriptor directory;
    walkDirectories(directory, components, components.size() - 1, false, path);
    // Not blocking: a FIFO planted under the name would otherwise wait for its other end for ever.
    const int fd =
        ::openat(directory.get(), components.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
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

void moveOutputFile(const std::string& from, const std::string& to)
{
    const std::vector<std::string> source = outputComponents(from);
    const std::vector<std::string> target = outputComponents(to);
    Descriptor sourceDirectory;
    walkDirectories(sourceDirectory, source, source.size() - 1, false, from);
    Descriptor targetDirectory;
    walkDirectories(targetDirectory, target, target.size() - 1, false, to);
    const char* const sourceName = source.back().c_str();
    const char* const targetName = target.back().c_str();
    if (::renameat2(sourceDirectory.get(), sourceName, targetDirectory.get(), targetName, RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // File systems without RENAME_NOREPLACE: check first, at the cost of a small race.
        struct stat info {};
        if (::fstatat(targetDirectory.get(), targetName, &info, AT_SYMLINK_NOFOLLOW) == 0)
            error = EEXIST;
        else if (::renameat(sourceDirectory.get(), sourceName, targetDirectory.get(), targetName) == 0)
            return;
        else
            error = errno;
    }
    VEK_THROW(OSError, error, from);
}

int openUnnamedOutputFile()
{
    return ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

std::string nameOutputFile(int fd, const std::string& path)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    std::string previous;
    for (;;) {
        const std::string candidate = uniquePath(path);
        if (candidate == previous)
            VEK_THROW(OSError, EEXIST, candidate);
        previous = candidate;
        Descriptor directory;
        const std::string name = walkToParent(directory, candidate);
        // A link never replaces a name: taken since the look, the next look passes it by.
        if (::linkat(AT_FDCWD, self.c_str(), directory.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return candidate;
        if (errno == EEXIST)
            continue;
        // Without /proc the descriptor itself, which needs the right to find files by descriptor.
        if (errno == ENOENT && ::linkat(fd, "", directory.get(), name.c_str(), AT_EMPTY_PATH) == 0)
            return candidate;
        const int error = errno;
        VEK_THROW(OSError, error, candidate);
    }
}

void makeOutputDirectories(const std::string& path)
{
    const std::vector<std::string> components = outputComponents(path);
    Descriptor directory;
    walkDirectories(directory, components, components.size(), true, path);
}

std::string makeUniqueOutputDirectory(const std::string& path)
{
    for (std::uint64_t attempt = 0; attempt < kNumberLimit; ++attempt) {
        const std::string candidate = uniqueDirectoryPath(path);
        const std::vector<std::string> components = outputComponents(candidate);
        Descriptor directory;
        walkDirectories(directory, components, components.size() - 1, true, candidate);
        if (::mkdirat(directory.get(), components.back().c_str(), 0777) == 0)
            return candidate;
        // Made by someone else since it was found free: the next free name.
        if (errno != EEXIST) {
            const int error = errno;
            VEK_THROW(OSError, error, candidate);
        }
    }
    VEK_THROW(InternalError, "uniquenameerror", path);
}

void OutputDirectory::open(const std::string& path)
{
    close();
    // The empty path is the current directory itself.
    const std::vector<std::string> components = path.empty() ? std::vector<std::string>{} : outputComponents(path);
    Descriptor directory;
    walkDirectories(directory, components, components.size(), true, path);
    fd_ = directory.get() == AT_FDCWD ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : directory.release();
    if (fd_ < 0) {
        const int error = errno;
        VEK_THROW(OSError, error, path);
    }
    path_ = path;
}

void OutputDirectory::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_.clear();
}

int OutputDirectory::createFile(const std::string& name) const
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\0') != std::string::npos || isStoreName(name))
        VEK_THROW(InternalError, "unsafepatherror", joinPath(path_, name));
    return ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

void enterOutputDirectory(const std::string& path)
{
    const std::vector<std::string> components = outputComponents(path);
    Descriptor directory;
    walkDirectories(directory, components, components.size(), false, path);
    noteDirectoryChange();
    if (::fchdir(directory.get()) != 0) {
        const int error = errno;
        VEK_THROW(OSError, error, path);
    }
}

} // namespace Vek
