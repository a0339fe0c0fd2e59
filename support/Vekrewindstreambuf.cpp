// The recording filter of format detection.
#include "Vekrewindstreambuf.h"

#include "VekError.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace Vek {

namespace {

// Spilled bytes are read back through a window of this size, so replaying a long spill holds only
// this much of it in memory at once.
constexpr std::size_t kSpillWindow = 1 << 16;

int openSpillFile()
{
    const char* dir = std::getenv("TMPDIR");
    std::string base = dir && *dir ? dir : "/tmp";
    // O_TMPFILE gives a file with no name, gone when the descriptor closes; TMPDIR counts only
    // when it is set and not empty.
    int fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = base + "/velbrin-rewind-XXXXXX";
    fd = ::mkstemp(name.data());
    if (fd < 0)
        VEK_THROW(OSError, errno, name);
    ::unlink(name.c_str());
    return fd;
}

} // namespace

rewindstreambuf::rewindstreambuf(std::streambuf* source, std::size_t memoryLimit)
    : inner_(source), memoryLimit_(memoryLimit)
{
    // The get area starts as inner_'s own window; what is read of it is recorded or passed on to
    // inner_ only when the window is replaced.
    setg(inner_.gcur(), inner_.gcur(), inner_.gend());
}

rewindstreambuf::~rewindstreambuf()
{
    // Outside a replay the get area is inner_'s window, so inner_ is moved past what was read
    // before it gives its position back to the source.
    if (!replaying_)
        inner_.advance(static_cast<std::size_t>(gptr() - eback()));
    if (spill_ >= 0)
        ::close(spill_);
}

void rewindstreambuf::record(const char* data, std::size_t size)
{
    // Bytes stay in memory until an append would pass memoryLimit_; from then on all of them go to
    // the spill, so a replay shows recorded_ first, then the spill. Example: limit 100, 90 held,
    // 20 more come: all 20 are spilled.
    if (spill_ < 0 && recorded_.size() + size <= memoryLimit_) {
        recorded_.append(data, size);
        return;
    }
    if (spill_ < 0)
        spill_ = openSpillFile();
    while (size > 0) {
        // pwrite at spillSize_ appends without relying on the descriptor's offset; short writes
        // are looped over.
        const ssize_t n = ::pwrite(spill_, data, size, static_cast<off_t>(spillSize_));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            VEK_THROW(OSError, errno, "rewind buffer");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        spillSize_ += static_cast<std::uint64_t>(n);
    }
}

void rewindstreambuf::forget()
{
    // Swapping with an empty string frees the memory, which clear would keep.
    if (!recorded_.empty())
        std::string().swap(recorded_);
    if (!returned_.empty())
        std::string().swap(returned_);
    replayOffset_ = 0;
    if (spill_ >= 0) {
        ::close(spill_);
        spill_ = -1;
        spillSize_ = 0;
        spillWindow_.reset();
    }
}

bool rewindstreambuf::showRecorded()
{
    if (replayOffset_ < recorded_.size()) {
        char* data = recorded_.data();
        setg(data + replayOffset_, data + replayOffset_, data + recorded_.size());
        replayOffset_ = recorded_.size();
        return true;
    }
    // Past recorded_, the spill offset is replayOffset_ minus recorded_.size(): with 100 bytes in
    // memory and replayOffset_ at 65636, the spill's second window is read.
    const std::uint64_t inSpill = replayOffset_ - recorded_.size();
    if (inSpill < spillSize_) {
        if (!spillWindow_)
            spillWindow_ = std::make_unique_for_overwrite<char[]>(kSpillWindow);
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kSpillWindow, spillSize_ - inSpill));
        ssize_t n;
        do {
            n = ::pread(spill_, spillWindow_.get(), want, static_cast<off_t>(inSpill));
        } while (n < 0 && errno == EINTR);
        // A read that ends before spillSize_ is reached is an error; an empty read reports EIO.
        if (n <= 0)
            VEK_THROW(OSError, n < 0 ? errno : EIO, "rewind buffer");
        setg(spillWindow_.get(), spillWindow_.get(), spillWindow_.get() + n);
        replayOffset_ += static_cast<std::uint64_t>(n);
        return true;
    }
    return false;
}

int rewindstreambuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (!recording_)
        taken_ += static_cast<std::uint64_t>(gptr() - eback());
    if (replaying_) {
        if (showRecorded())
            return traits_type::to_int_type(*gptr());
        // inner_ was not advanced over the window being read when rewind came, so the refill below
        // shows that window again right after the recorded bytes.
        replaying_ = false;
        if (!recording_)
            forget();
    } else {
        // The window is the source's: what was read of it is now taken from the source.
        const auto n = static_cast<std::size_t>(gptr() - eback());
        if (recording_)
            record(eback(), n);
        else
            forget();
        inner_.advance(n);
    }
    const int c = inner_.refill();
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        setg(nullptr, nullptr, nullptr);
        return c;
    }
    setg(inner_.gcur(), inner_.gcur(), inner_.gend());
    return c;
}

void rewindstreambuf::rewind()
{
    if (!recording_)
        return;
    // Nothing recorded yet: the bytes read are all still in inner_'s unadvanced window, so showing
    // it again from its position is the whole rewind.
    if (!replaying_ && recordedSize() == 0) {
        setg(inner_.gcur(), inner_.gcur(), inner_.gend());
        return;
    }
    replaying_ = true;
    replayOffset_ = 0;
    if (!showRecorded())
        setg(nullptr, nullptr, nullptr);
}

void rewindstreambuf::unread(std::string_view text)
{
    assert(!recording_);
    if (text.empty())
        return;
    // What was read of the window counts as taken now; the text is taken again when read.
    const auto read = static_cast<std::size_t>(gptr() - eback());
    taken_ += read;
    // Example: taken_ 100, 20 read of this window, 5 given back: taken_ becomes 115; the min keeps
    // it from going below zero.
    taken_ -= std::min<std::uint64_t>(taken_, text.size());
    std::string front(text);
    if (replaying_ && !returned_.empty() && eback() == returned_.data()) {
        // The get area already shows earlier given-back text; its unread rest is copied into front
        // before returned_ is replaced below.
        front.append(gptr(), egptr());
    } else if (replaying_) {
        // The rest of the recorded window is shown again after the text.
        replayOffset_ -= static_cast<std::uint64_t>(egptr() - gptr());
    } else {
        // The source's window: what was read of it is taken from the source, the rest follows
        // the text.
        inner_.advance(read);
        forget();
        // Nothing is recorded any more, so once returned_ is read, underflow ends the replay and
        // goes back to inner_'s window.
        replaying_ = true;
    }
    returned_ = std::move(front);
    setg(returned_.data(), returned_.data(), returned_.data() + returned_.size());
}

std::uint64_t rewindstreambuf::replayLeft() const
{
    if (!replaying_)
        return 0;
    return static_cast<std::uint64_t>(egptr() - gptr()) + (recordedSize() - replayOffset_);
}

std::string rewindstreambuf::takeReplay()
{
    std::string rest;
    if (!replaying_)
        return rest;
    do
        rest.append(gptr(), egptr());
    while (showRecorded());
    replaying_ = false;
    forget();
    // An empty area at inner_'s position sends the next read through underflow, which shows
    // inner_'s window again.
    setg(inner_.gcur(), inner_.gcur(), inner_.gcur());
    return rest;
}

std::int64_t rewindstreambuf::passTo(int fd, std::uint64_t n)
{
    // While recording or replaying, the bytes must go through the get area to be recorded or shown
    // in order, so the caller reads them the usual way.
    if (recording_ || replaying_)
        return -1;
    // The window is the source's: what was read of it is taken from the source first.
    taken_ += static_cast<std::uint64_t>(gptr() - eback());
    inner_.advance(static_cast<std::size_t>(gptr() - eback()));
    forget();
    const std::int64_t passed = inner_.passTo(fd, n);
    if (passed > 0)
        taken_ += static_cast<std::uint64_t>(passed);
    setg(inner_.gcur(), inner_.gcur(), inner_.gend());
    return passed;
}

void rewindstreambuf::stopRecording()
{
    rewind();
    recording_ = false;
    // taken_ restarts here; after a rewind while recording, the get pointer stands at a window's
    // start, so taken() begins at zero.
    taken_ = 0;
}

} // namespace Vek
