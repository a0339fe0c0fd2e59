// Vek::ReadAhead: reads a file ahead of its reader, on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vek {

// The thread reads the file from offset on, piece after piece, into a ring of buffers, with
// pread: the descriptor's position is left alone. While the reader works on one piece the next
// ones are copied out of the page cache on the other core, as zstd does with its input.
class ReadAhead {
public:
    ReadAhead(int fd, std::uint64_t offset, std::size_t pieceSize, std::size_t pieces = 4);
    // Stops the thread; what it read beyond the reader is dropped.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    struct Piece {
        char* data = nullptr;
        // 0 at the end of the file, or after a failed read (error then holds errno).
        std::size_t size = 0;
        int error = 0;
    };
    // The next piece, which stays the reader's until the next call; the one before goes back to
    // the thread.
    Piece next();

private:
    struct Slot {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        int error = 0;
        bool full = false;
    };
    void run();

    int fd_;
    std::uint64_t offset_;
    std::size_t pieceSize_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable filled_;
    std::condition_variable emptied_;
    // The reader's slot, once it has one; the thread's next slot.
    std::size_t reading_ = 0;
    bool holding_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace Vek
