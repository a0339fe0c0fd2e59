// A directory held open by its descriptor, to come back to from any folder below it.
#include "VekHeldDirectory.h"

#include "VekError.h"
#include "VekFileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vek {

namespace {

int openCurrent()
{
    const int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        VEK_THROW(WindowsError, error);
    }
    return fd;
}

void change(int fd)
{
    noteDirectoryChange();
    if (::fchdir(fd) != 0) {
        const int error = errno;
        VEK_THROW(WindowsError, error);
    }
}

} // namespace

HeldDirectory::HeldDirectory() : fd_(openCurrent())
{
    try {
        path_ = currentDirectory();
    } catch (...) {
        ::close(fd_);
        throw;
    }
    struct stat info {};
    if (::fstat(fd_, &info) == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
}

bool HeldDirectory::isCurrent() const
{
    struct stat here {};
    return inode_ != 0 && ::stat(".", &here) == 0 && here.st_dev == device_ && here.st_ino == inode_;
}

HeldDirectory::~HeldDirectory()
{
    ::close(fd_);
}

void HeldDirectory::enter() const
{
    change(fd_);
}

HeldDirectoryScope::HeldDirectoryScope(const HeldDirectory* directory)
{
    // Mostly it is current already (the output directory of a job): one look instead of four calls.
    if (!directory || directory->isCurrent())
        return;
    previous_ = openCurrent();
    try {
        directory->enter();
    } catch (...) {
        ::close(previous_);
        throw;
    }
}

HeldDirectoryScope::~HeldDirectoryScope()
{
    if (previous_ < 0)
        return;
    // Nothing sensible is left to do in a destructor if the directory has become unreachable.
    noteDirectoryChange();
    [[maybe_unused]] const int result = ::fchdir(previous_);
    ::close(previous_);
}

} // namespace Vek
