// The folders on the way to an archive's members, held open by prefix below the output folder.
#include "VekDirectoryChain.h"

#include "VekError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vek {

namespace {

// The deepest folders stay open, and every stride-th one above them: a deep tree neither runs
// out of descriptors nor costs its whole depth when the next member is a cousin.
constexpr std::size_t kDeepHeld = 64;
constexpr std::size_t kHeldLimit = 256;

int openBelow(int parent, const std::string& name)
{
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

DirectoryChain::DirectoryChain(int top) : top_(::fcntl(top, F_DUPFD_CLOEXEC, 0))
{
    if (top_ < 0) {
        const int error = errno;
        VEK_THROW(WindowsError, error);
    }
}

DirectoryChain::~DirectoryChain()
{
    forget();
    ::close(top_);
}

void DirectoryChain::forget()
{
    for (Level& level : levels_) {
        if (level.fd >= 0)
            ::close(level.fd);
    }
    levels_.clear();
    held_ = 0;
}

void DirectoryChain::trim()
{
    if (held_ <= kHeldLimit)
        return;
    std::size_t stride = 2;
    while (held_ > kHeldLimit && levels_.size() > kDeepHeld) {
        for (std::size_t i = 0; i + kDeepHeld < levels_.size(); ++i) {
            if (levels_[i].fd >= 0 && (i + 1) % stride != 0) {
                ::close(levels_[i].fd);
                levels_[i].fd = -1;
                --held_;
            }
        }
        stride *= 2;
    }
}

int DirectoryChain::open(const std::vector<std::string>& components, bool create, std::size_t* blocked)
{
    // What the chain holds of this path already.
    std::size_t common = 0;
    while (common < components.size() && common < levels_.size() && levels_[common].name == components[common])
        ++common;
    while (levels_.size() > common) {
        if (levels_.back().fd >= 0) {
            ::close(levels_.back().fd);
            --held_;
        }
        levels_.pop_back();
    }
    if (components.empty())
        return top_;
    // The nearest folder held at or above the common part.
    std::size_t from = common;
    while (from > 0 && levels_[from - 1].fd < 0)
        --from;
    int current = from == 0 ? top_ : levels_[from - 1].fd;
    for (std::size_t i = from; i < components.size(); ++i) {
        const std::string& name = components[i];
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
            errno = EINVAL;
            return -1;
        }
        int next = openBelow(current, name);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(current, name.c_str(), 0777) != 0 && errno != EEXIST)
                return -1;
            next = openBelow(current, name);
        }
        if (next < 0) {
            // A link or a file where a folder should be.
            if (errno == ELOOP || errno == ENOTDIR) {
                errno = ENOTDIR;
                if (blocked)
                    *blocked = i + 1;
            }
            return -1;
        }
        if (i < levels_.size()) {
            // A level that was not held: held again now.
            levels_[i].fd = next;
        } else {
            levels_.push_back({name, next});
        }
        ++held_;
        current = next;
    }
    trim();
    return levels_[components.size() - 1].fd;
}

} // namespace Vek
