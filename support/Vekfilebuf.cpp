// File stream buffers over POSIX descriptors.
#include "Vekfilebuf.h"

#include "VekError.h"
#include "VekFileSystem.h"
#include "VekIncompleteFiles.h"
#include "VekOutputFolder.h"
#include "VekReadAhead.h"
#include "VekStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vek {

basic_filebuf::basic_filebuf() = default;

basic_filebuf::~basic_filebuf()
{
    // Left open by an exception: the file is not whole, and the job decides whether it goes.
    if (is_open() && folder_ && std::uncaught_exceptions() > exceptionsAtOpen_)
        noteIncomplete(fd_);
    close();
}

void basic_filebuf::noteIncomplete(int fd)
{
    folder_->noteIncomplete(outputPath_, fd);
}

basic_filebuf* basic_filebuf::open(const std::string& path, std::ios_base::openmode mode)
{
    return openWith(nullptr, path, mode, false);
}

basic_filebuf* basic_filebuf::open(const OutputFolder& folder, const std::string& path, std::ios_base::openmode mode)
{
    return openWith(&folder, path, mode, false);
}

basic_filebuf* basic_filebuf::openInOutput(const std::string& path, std::ios_base::openmode mode)
{
    return openWith(nullptr, path, mode, true);
}

basic_filebuf* basic_filebuf::openInOutput(const OutputFolder& folder, const std::string& path,
                                           std::ios_base::openmode mode)
{
    return openWith(&folder, path, mode, true);
}

basic_filebuf* basic_filebuf::openWith(const OutputFolder* folder, const std::string& path,
                                       std::ios_base::openmode mode, bool inOutput)
{
    if (is_open())
        return nullptr;
    const int base = folder ? folder->fd() : AT_FDCWD;
    const bool reads = (mode & std::ios_base::in) != 0;
    const bool writes = (mode & (std::ios_base::out | std::ios_base::app)) != 0;
    int fd = -1;
    if (!writes) {
        fd = inOutput ? openOutputFile(base, path, O_RDONLY) : ::openat(base, path.c_str(), O_RDONLY | O_CLOEXEC);
    } else {
        int flags = (reads ? O_RDWR : O_WRONLY) | O_CLOEXEC;
        const bool truncates = !(mode & std::ios_base::app) && ((mode & std::ios_base::trunc) || !reads);
        if (mode & std::ios_base::app)
            flags |= O_APPEND | O_CREAT;
        else if (truncates)
            flags |= O_CREAT;
        fd = openOutputFile(base, path, flags);
        // Not O_TRUNC: ext4 takes a truncation to zero, even of an empty file (a reserved name),
        // for a file being replaced, and writes all of it out when it is closed (60 ms for 128
        // MiB). An empty file needs no truncation.
        struct stat status {};
        if (fd >= 0 && truncates && (::fstat(fd, &status) != 0 || (status.st_size > 0 && ::ftruncate(fd, 0) != 0))) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return nullptr;
        }
    }
    if (fd < 0)
        return nullptr;
    // Files appended to (a segment store's) mend themselves; the others are new content.
    attach(fd, mode, writes && !(mode & std::ios_base::app) ? folder : nullptr, path);
    if (writes)
        name_ = path;
    if ((mode & std::ios_base::ate) && ::lseek(fd_, 0, SEEK_END) < 0) {
        close();
        return nullptr;
    }
    return this;
}

basic_filebuf* basic_filebuf::attach(int fd, std::ios_base::openmode mode, const OutputFolder* folder,
                                     const std::string& path)
{
    if (is_open() || fd < 0)
        return nullptr;
    fd_ = fd;
    mode_ = mode;
    folder_ = folder && !path.empty() ? folder->shared_from_this() : nullptr;
    outputPath_ = folder_ ? path : std::string();
    name_ = path;
    exceptionsAtOpen_ = std::uncaught_exceptions();
    if (folder_ && writingObserved())
        noteWriting(folder_->absolutePath(outputPath_), fd_, true);
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    return this;
}

basic_filebuf* basic_filebuf::close()
{
    if (!is_open())
        return nullptr;
    ahead_.reset();
    const bool flushed = flushPut();
    // Noted while the descriptor still tells which file it is.
    if (!flushed && folder_)
        noteIncomplete(fd_);
    if (folder_ && writingObserved())
        noteWriting(folder_->absolutePath(outputPath_), fd_, false);
    const bool closed = ::close(fd_) == 0;
    if (!closed)
        noteWriteFailure(name_, errno);
    if (flushed && !closed && folder_)
        noteIncomplete(-1);
    fd_ = -1;
    folder_.reset();
    outputPath_.clear();
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    return flushed && closed ? this : nullptr;
}

bool basic_filebuf::stopReadAhead()
{
    if (!ahead_)
        return true;
    ahead_.reset();
    return ::lseek(fd_, static_cast<off_t>(aheadEnd_), SEEK_SET) >= 0;
}

void basic_filebuf::ensureBuffer()
{
    if (allocated_ != bufferSize_) {
        buffer_ = std::make_unique_for_overwrite<char[]>(bufferSize_);
        allocated_ = bufferSize_;
    }
}

bool basic_filebuf::writeAll(const char* data, std::size_t size)
{
    if (writeAllTo(fd_, data, size))
        return true;
    noteWriteFailure(name_, errno);
    return false;
}

bool basic_filebuf::flushPut()
{
    if (pbase() == nullptr)
        return true;
    const bool ok = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(pbase(), epptr());
    return ok;
}

int basic_filebuf::underflow()
{
    if (!is_open())
        return traits_type::eof();
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (pbase() != nullptr) {
        if (!flushPut())
            return traits_type::eof();
        setp(nullptr, nullptr);
    }
    if (readAhead_) {
        if (!ahead_) {
            const off_t at = ::lseek(fd_, 0, SEEK_CUR);
            if (at >= 0) {
                aheadEnd_ = static_cast<std::uint64_t>(at);
                ahead_ = std::make_unique<ReadAhead>(fd_, aheadEnd_, bufferSize_);
            }
        }
        if (ahead_) {
            const ReadAhead::Piece piece = ahead_->next();
            if (piece.size == 0) {
                setg(nullptr, nullptr, nullptr);
                errno = piece.error;
                return traits_type::eof();
            }
            aheadEnd_ += piece.size;
            setg(piece.data, piece.data, piece.data + piece.size);
            return traits_type::to_int_type(*gptr());
        }
    }
    ensureBuffer();
    ssize_t n;
    do {
        n = ::read(fd_, buffer_.get(), allocated_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        setg(nullptr, nullptr, nullptr);
        return traits_type::eof();
    }
    setg(buffer_.get(), buffer_.get(), buffer_.get() + n);
    return traits_type::to_int_type(*gptr());
}

int basic_filebuf::overflow(int c)
{
    if (!is_open() || !stopReadAhead())
        return traits_type::eof();
    if (eback() != nullptr) {
        // Switching from reading: the descriptor stands ahead of what was handed out.
        if (gptr() < egptr() && ::lseek(fd_, gptr() - egptr(), SEEK_CUR) < 0)
            return traits_type::eof();
        setg(nullptr, nullptr, nullptr);
    }
    if (pbase() == nullptr) {
        ensureBuffer();
        setp(buffer_.get(), buffer_.get() + allocated_);
    } else if (!flushPut()) {
        return traits_type::eof();
    }
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return 0;
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize basic_filebuf::xsputn(const char* s, std::streamsize n)
{
    if (n < static_cast<std::streamsize>(bufferSize_) || !is_open())
        return std::streambuf::xsputn(s, n);
    // Large writes bypass the buffer: one system call instead of many copies.
    if (bufferSize_ < 2 * kPageSize) {
        if (traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof()))
            return 0;
        return writeAll(s, static_cast<std::size_t>(n)) ? n : 0;
    }
    // In whole pages: what the buffer holds goes first, topped up to a page, and less than a
    // page is left in it, so that writes start and end on page boundaries, which the page cache
    // takes faster than writes that share pages.
    const std::streamsize total = n;
    if (pbase() != nullptr) {
        const auto held = static_cast<std::size_t>(pptr() - pbase());
        const std::size_t top = (kPageSize - held % kPageSize) % kPageSize;
        if (top <= static_cast<std::size_t>(epptr() - pptr())) {
            std::memcpy(pptr(), s, top);
            pbump(static_cast<int>(top));
            s += top;
            n -= static_cast<std::streamsize>(top);
        }
    }
    if (traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof()))
        return 0;
    const std::size_t whole = static_cast<std::size_t>(n) / kPageSize * kPageSize;
    if (!writeAll(s, whole))
        return 0;
    const std::size_t rest = static_cast<std::size_t>(n) - whole;
    std::memcpy(pptr(), s + whole, rest);
    pbump(static_cast<int>(rest));
    return total;
}

int basic_filebuf::sync()
{
    if (!is_open())
        return -1;
    if (pbase() != nullptr)
        return flushPut() ? 0 : -1;
    return 0;
}

basic_filebuf::pos_type basic_filebuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode)
{
    if (!is_open())
        return pos_type(off_type(-1));
    // Within what was read ahead: no need to stop the thread.
    if (ahead_ && dir == std::ios_base::cur && eback() != nullptr && off >= eback() - gptr() && off <= egptr() - gptr()) {
        setg(eback(), gptr() + off, egptr());
        return pos_type(off_type(aheadEnd_) - (egptr() - gptr()));
    }
    if (!stopReadAhead() || !flushPut())
        return pos_type(off_type(-1));
    if (dir == std::ios_base::cur && eback() != nullptr)
        off -= egptr() - gptr();
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    const int whence = dir == std::ios_base::beg ? SEEK_SET : dir == std::ios_base::cur ? SEEK_CUR : SEEK_END;
    const off_t result = ::lseek(fd_, off, whence);
    return result < 0 ? pos_type(off_type(-1)) : pos_type(off_type(result));
}

basic_filebuf::pos_type basic_filebuf::seekpos(pos_type pos, std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

void writeFile(std::streambuf& from, const OutputFolder& folder, const std::string& path)
{
    basic_filebuf out;
    if (!out.open(folder, path, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary))
        VEK_THROW(OSError, errno, path);
    bool ended = false;
    copy(from, out, &ended);
    if (!ended)
        VEK_THROW(WriteError);
    if (!out.close())
        VEK_THROW(WriteError);
}

std::int64_t basic_filebuf::passTo(int fd, std::uint64_t n)
{
    if (!is_open() || noDirect_ || pbase() != nullptr)
        return -1;
    if (gptr() < egptr()) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(egptr() - gptr())));
        if (!writeAllTo(fd, gptr(), size))
            VEK_THROW(WriteError);
        setg(eback(), gptr() + size, egptr());
        return static_cast<std::int64_t>(size);
    }
    if (!stopReadAhead())
        return -1;
    setg(nullptr, nullptr, nullptr);
    // At most 1 GiB a call, as the system takes at most about 2 GiB.
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(n, 1 << 30));
    ssize_t passed;
    do {
        passed = ::copy_file_range(fd_, nullptr, fd, nullptr, size, 0);
    } while (passed < 0 && errno == EINTR);
    if (passed < 0) {
        // Files on different file systems, special files, an output opened for appending, or a
        // failure: the usual reads and writes from here on, which report failures as before.
        noDirect_ = true;
        return -1;
    }
    return passed;
}

std::uint64_t copyToFile(std::streambuf& from, basic_filebuf& to, std::uint64_t n, std::uint64_t* taken)
{
    auto* direct = dynamic_cast<DirectSource*>(&from);
    std::uint64_t done = 0;
    const auto failed = [&] {
        if (taken)
            *taken = done;
        VEK_THROW(WriteError);
    };
    while (done < n) {
        auto available = static_cast<std::uint64_t>(StreambufAccess::gend(&from) - StreambufAccess::gcur(&from));
        if (available == 0 && direct != nullptr) {
            // What to holds goes first, so that the system's copy lands after it.
            if (to.pubsync() != 0)
                failed();
            const std::int64_t passed = direct->passTo(to.fd(), n - done);
            if (passed == 0)
                break;
            if (passed > 0) {
                done += static_cast<std::uint64_t>(passed);
                continue;
            }
        }
        if (available == 0) {
            if (std::streambuf::traits_type::eq_int_type(from.sgetc(), std::streambuf::traits_type::eof()))
                break;
            available = static_cast<std::uint64_t>(StreambufAccess::gend(&from) - StreambufAccess::gcur(&from));
            if (available == 0) {
                // An input without a buffer: a byte at a time.
                if (std::streambuf::traits_type::eq_int_type(to.sputc(static_cast<char>(from.sbumpc())), std::streambuf::traits_type::eof()))
                    failed();
                ++done;
                continue;
            }
        }
        const auto size = static_cast<std::streamsize>(std::min(available, n - done));
        char* cur = StreambufAccess::gcur(&from);
        if (to.sputn(cur, size) != size)
            failed();
        StreambufAccess::setGet(&from, StreambufAccess::gbegin(&from), cur + size, StreambufAccess::gend(&from));
        done += static_cast<std::uint64_t>(size);
    }
    if (taken)
        *taken = done;
    return done;
}

void rewriteOutputFile(int base, const std::string& path, std::string_view text)
{
    const int fd = openOutputFile(base, path, O_WRONLY | O_CREAT | O_CLOEXEC);
    if (fd < 0)
        VEK_THROW(OSError, errno, path);
    basic_filebuf out;
    out.attach(fd, std::ios_base::out | std::ios_base::binary);
    // Cut after writing, never to zero first: ext4 writes a file back at its close when it was
    // truncated to zero (0.3 ms and more a file), which a store rewritten per part pays each time.
    if (out.sputn(text.data(), static_cast<std::streamsize>(text.size())) != static_cast<std::streamsize>(text.size()) ||
        out.pubsync() != 0 || ::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || !out.close())
        VEK_THROW(WriteError);
}

} // namespace Vek
