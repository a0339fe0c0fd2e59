// The output files a worker process has open, in memory it shares with the parent: should the
// worker die while it writes, the parent knows what it left half-written and removes it.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

class WritingTable {
public:
    struct Entry {
        std::string path;
        // As the log shows it: relative to the job's output directory.
        std::string shown;
        dev_t device = 0;
        ino_t inode = 0;
    };

    // Holds no memory: valid() is false, and nothing is recorded.
    WritingTable() = default;
    ~WritingTable();
    WritingTable(WritingTable&& other) noexcept;
    WritingTable& operator=(WritingTable&& other) noexcept;
    WritingTable(const WritingTable&) = delete;
    WritingTable& operator=(const WritingTable&) = delete;

    // Shared with the processes forked after it; invalid when the memory cannot be had.
    static WritingTable shared();
    bool valid() const { return slots_ != nullptr; }

    // In the worker: path (absolute) is being written through fd; shown is a suffix of it.
    void opened(const std::string& path, std::size_t shownFrom, int fd);
    void closed(int fd);
    // In the parent, once the worker has ended: what it still had open.
    std::vector<Entry> entries() const;

private:
    struct Slot;
    Slot* slots_ = nullptr;
};
