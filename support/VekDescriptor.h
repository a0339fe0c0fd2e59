// Owns a file descriptor, closed with its owner.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace Vek {

// AT_FDCWD stands for the current directory and is never closed; nor is a failed open's -1.
class Descriptor {
public:
    explicit Descriptor(int fd = AT_FDCWD) : fd_(fd) {}
    ~Descriptor() { reset(AT_FDCWD); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = AT_FDCWD;
        return fd;
    }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

} // namespace Vek
