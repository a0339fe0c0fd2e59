// Copying a stream into a file with the writes on a thread of their own.
#include "VekOverlappedWriter.h"

#include "VekError.h"
#include "Vekstreambuf.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace Vek {

namespace {

using Traits = std::streambuf::traits_type;

// Up to limit blocks in flight: posting one more waits for the oldest.
class BackgroundWriter {
public:
    BackgroundWriter(std::streambuf& to, std::size_t limit) : to_(to), limit_(limit) {}
    ~BackgroundWriter()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Waits for room, then queues this block; false once a write failed.
    bool post(const char* data, std::streamsize size)
    {
        if (!thread_.joinable()) {
            // A single window needs no thread: most files of a mail are that small.
            if (!first_) {
                first_ = true;
                return to_.sputn(data, size) == size;
            }
            thread_ = std::thread([this] { run(); });
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queued_.size() < limit_ || failed_; });
        if (failed_)
            return passFailure();
        queued_.emplace_back(data, size);
        if (queued_.size() == 1)
            changed_.notify_all();
        return true;
    }

    // Waits for the blocks in flight; false when any write failed.
    bool finish()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queued_.empty(); });
        return failed_ ? passFailure() : true;
    }

private:
    bool passFailure()
    {
        noteWriteFailure(failure_.first, failure_.second);
        return false;
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !queued_.empty() || stop_; });
            if (queued_.empty())
                return;
            const auto [data, size] = queued_.front();
            // After a failure the rest is dropped: the caller hears of it at its next post.
            const bool skip = failed_;
            lock.unlock();
            const bool written = skip || to_.sputn(data, size) == size;
            lock.lock();
            if (!written) {
                failed_ = true;
                failure_ = writeFailure();
            }
            queued_.pop_front();
            changed_.notify_all();
        }
    }

    std::streambuf& to_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<const char*, std::streamsize>> queued_;
    bool first_ = false;
    bool failed_ = false;
    bool stop_ = false;
    // The failed write's note, taken over by the thread that reports it.
    std::pair<std::string, int> failure_;
    std::thread thread_;
};

} // namespace

bool copyOverlapped(std::streambuf& from, std::streambuf& to, bool* ended, std::size_t windows)
{
    using Access = StreambufAccess;
    *ended = false;
    bool moved = false;
    // The window being read stays with the reader: the others may be in flight.
    BackgroundWriter writer(to, windows > 2 ? windows - 1 : 1);
    try {
        for (;;) {
            if (Traits::eq_int_type(from.sgetc(), Traits::eof())) {
                *ended = writer.finish();
                return moved;
            }
            char* cur = Access::gcur(&from);
            char* end = Access::gend(&from);
            if (!writer.post(cur, end - cur))
                return moved;
            moved = true;
            Access::setGet(&from, Access::gbegin(&from), end, end);
        }
    } catch (...) {
        // What came before is written out first: the caller may keep it, unless a write failed.
        if (!writer.finish())
            VEK_THROW(WriteError);
        throw;
    }
}

} // namespace Vek
