// Free names for output files and folders: the first numbered form of a name that is not taken.
#include "VekUniqueNames.h"

#include "VekError.h"
#include "VekFileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vek {

namespace {

// Returns path as it is when its folder is missing or the name is free. Otherwise it tries
// numbered names from 1, or from the number noted for this folder and name.
std::string uniqueName(int base, const std::string& path, bool withExtension, NameNumbering* numbering)
{
    const PathParts parts = splitPath(path);
    if (!parts.directory.empty() && !exists(base, parts.directory))
        return path;
    if (!exists(base, path))
        return path;

    NameParts name{parts.name, {}};
    if (withExtension)
        name = splitExtension(parts.name);
    struct stat folder {};
    const std::string directory = normalisePath(parts.directory);
    // Folders are keyed by device and inode, so two paths to one folder share one count; an empty
    // directory part means ".".
    const bool known = numbering && ::fstatat(base, directory.empty() ? "." : directory.c_str(), &folder, 0) == 0;
    std::uint64_t n = 1;
    if (known) {
        const std::uint64_t start = numbering->start(folder.st_dev, folder.st_ino, parts.name);
        // Only while the last name numbered then still exists: the folder may be another one now.
        if (start > 1 && exists(base, joinPath(parts.directory, numberedName(name, start - 1))))
            n = start;
    }
    // Tries numbers from n up to kUniqueNameLimit - 1; when all of them are taken, the call
    // throws.
    for (; n < kUniqueNameLimit; ++n) {
        const std::string candidate = joinPath(parts.directory, numberedName(name, n));
        if (!exists(base, candidate)) {
            // With numbers 1 and 2 taken, 3 is given and noted. On the next call the check finds
            // 2, so the search starts at 3, finds it taken by then and gives 4.
            if (known && n > 1)
                numbering->note(folder.st_dev, folder.st_ino, parts.name, n);
            return candidate;
        }
    }
    VEK_THROW(InternalError, "uniquenameerror", path);
}

} // namespace

std::uint64_t NameNumbering::start(dev_t device, ino_t inode, const std::string& name) const
{
    const auto found = next_.find(Key{device, inode, name});
    return found == next_.end() ? 1 : found->second;
}

void NameNumbering::note(dev_t device, ino_t inode, const std::string& name, std::uint64_t n)
{
    next_[Key{device, inode, name}] = n;
}

std::string uniquePath(int base, const std::string& path, NameNumbering* numbering)
{
    return uniqueName(base, path, true, numbering);
}

std::string uniqueDirectoryPath(int base, const std::string& path, NameNumbering* numbering)
{
    return uniqueName(base, path, false, numbering);
}

std::string reserveUniquePath(int base, const std::string& path, NameNumbering* numbering)
{
    // Each look runs uniquePath again, so it passes over files made meanwhile.
    return reserveFreePath(base, [&] { return uniquePath(base, path, numbering); });
}

std::string reserveFreePath(int base, const std::function<std::string()>& look)
{
    std::string previous;
    for (;;) {
        const std::string candidate = look();
        // A look that returned the same taken path again would loop forever, so it throws instead.
        if (candidate == previous)
            VEK_THROW(OSError, EEXIST, candidate);
        previous = candidate;
        try {
            ::close(openOutputFile(base, candidate, O_WRONLY | O_CREAT | O_EXCL));
            return candidate;
        } catch (const OSError& error) {
            // Taken since the look: it exists now, so the next look passes it by.
            if (error.errorCode() != EEXIST)
                throw;
        }
    }
}

std::string temporaryPath()
{
    return uniquePath("temp");
}

} // namespace Vek
