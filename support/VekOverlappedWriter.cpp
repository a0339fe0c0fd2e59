// Copying a stream into a file with the writes on a thread of their own.
#include "VekOverlappedWriter.h"

#include "VekError.h"
#include "Vekstreambuf.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Vek {

namespace {

using Traits = std::streambuf::traits_type;

// One block in flight at a time: posting the next one waits for it.
class BackgroundWriter {
public:
    explicit BackgroundWriter(std::streambuf& to) : to_(to) {}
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

    // Waits for the block before, then starts this one; false once a write failed.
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
        changed_.wait(lock, [this] { return data_ == nullptr; });
        if (failed_)
            return passFailure();
        data_ = data;
        size_ = size;
        changed_.notify_all();
        return true;
    }

    // Waits for the block in flight; false when any write failed.
    bool finish()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return data_ == nullptr; });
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
            changed_.wait(lock, [this] { return data_ != nullptr || stop_; });
            if (data_ == nullptr)
                return;
            const char* data = data_;
            const std::streamsize size = size_;
            lock.unlock();
            const bool written = to_.sputn(data, size) == size;
            lock.lock();
            if (!written) {
                failed_ = true;
                failure_ = writeFailure();
            }
            data_ = nullptr;
            changed_.notify_all();
        }
    }

    std::streambuf& to_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const char* data_ = nullptr;
    std::streamsize size_ = 0;
    bool first_ = false;
    bool failed_ = false;
    bool stop_ = false;
    // The failed write's note, taken over by the thread that reports it.
    std::pair<std::string, int> failure_;
    std::thread thread_;
};

} // namespace

bool copyOverlapped(std::streambuf& from, std::streambuf& to, bool* ended)
{
    using Access = StreambufAccess;
    *ended = false;
    bool moved = false;
    BackgroundWriter writer(to);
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
