// Vek::ReadAhead: reads a file ahead of its reader, on a thread of its own.
#include "VekReadAhead.h"

#include <cerrno>
#include <unistd.h>

namespace Vek {

// A piece size of 0 becomes 1, and fewer than two pieces become two, so the thread has a slot to
// fill while the reader holds another. Buffers exist before the thread starts.
ReadAhead::ReadAhead(int fd, std::uint64_t offset, std::size_t pieceSize, std::size_t pieces)
    : fd_(fd), offset_(offset), pieceSize_(pieceSize ? pieceSize : 1), slots_(pieces < 2 ? 2 : pieces)
{
    for (Slot& slot : slots_)
        slot.data = std::make_unique_for_overwrite<char[]>(pieceSize_);
    thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead()
{
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        // Set under the lock so a thread inside wait() cannot miss it. A thread inside pread
        // finishes that read and stops at its next wait.
        stopping_ = true;
    }
    emptied_.notify_one();
    thread_.join();
}

void ReadAhead::run()
{
    // Slots are filled in ring order, the same order in which next() hands them out.
    for (std::size_t index = 0;; index = (index + 1) % slots_.size()) {
        Slot& slot = slots_[index];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            emptied_.wait(lock, [&] { return stopping_ || !slot.full; });
            if (stopping_)
                return;
        }
        // The slot is the thread's alone until it is marked full.
        ssize_t n;
        do {
            n = ::pread(fd_, slot.data.get(), pieceSize_, static_cast<off_t>(offset_));
        } while (n < 0 && errno == EINTR);
        const int error = n < 0 ? errno : 0;
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            // The end of the file gives size 0 with error 0; a failed read gives size 0 with
            // errno.
            slot.size = n > 0 ? static_cast<std::size_t>(n) : 0;
            slot.error = error;
            slot.full = true;
        }
        filled_.notify_one();
        // The thread stops after the end or an error, and that slot stays full for next() to
        // return again.
        if (n <= 0)
            return;
        offset_ += static_cast<std::uint64_t>(n);
    }
}

ReadAhead::Piece ReadAhead::next()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The previous piece goes back to the thread only now, so its data stays valid until this
    // call.
    if (holding_) {
        Slot& done = slots_[reading_];
        // The end stays the end.
        if (done.size == 0)
            return {nullptr, 0, done.error};
        done.full = false;
        reading_ = (reading_ + 1) % slots_.size();
        emptied_.notify_one();
    }
    Slot& slot = slots_[reading_];
    filled_.wait(lock, [&] { return slot.full; });
    holding_ = true;
    return {slot.data.get(), slot.size, slot.error};
}

} // namespace Vek
