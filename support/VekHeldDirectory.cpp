// A directory held open by its descriptor, to come back to from any folder below it.
#include "VekHeldDirectory.h"

#include "VekError.h"
#include "VekFileSystem.h"

#include <cerrno>
#include <fcntl.h>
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
    if (!directory)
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
