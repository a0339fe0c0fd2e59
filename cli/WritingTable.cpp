// The output files a worker process has open, in memory it shares with the parent.
#include "WritingTable.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <utility>

namespace {

// Files a job writes at the same time: a fork and its companion, a page beside an attachment.
constexpr std::size_t kSlots = 8;

} // namespace

// Keeps eight slots in anonymous shared memory, mapped before the fork so that a worker and the
// parent see the same pages. The worker records each output file with opened and clears it with
// closed; the parent reads what is left with entries once the worker has ended. Each slot's atomic
// state guards its other fields: the writer marks it Filling, fills it, then publishes Holding. A
// table owns its mapping and unmaps it when destroyed or assigned over; a move hands the mapping
// on and leaves the source empty.
struct WritingTable::Slot {
    // Free, being filled (a worker that dies then leaves nothing known), or holding a file.
    enum State : int { Free, Filling, Holding };
    std::atomic<int> state;
    int fd;
    dev_t device;
    ino_t inode;
    std::size_t shownFrom;
    char path[PATH_MAX];
};

// A lock-free atomic keeps its whole value in the slot itself, so both processes see the same
// state.
static_assert(std::atomic<int>::is_always_lock_free, "the state is read by another process");

WritingTable::~WritingTable()
{
    if (slots_)
        ::munmap(slots_, kSlots * sizeof(Slot));
}

WritingTable::WritingTable(WritingTable&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}

WritingTable& WritingTable::operator=(WritingTable&& other) noexcept
{
    if (this != &other) {
        // The old mapping goes before another is taken, or it would stay mapped with nothing to
        // unmap it.
        if (slots_)
            ::munmap(slots_, kSlots * sizeof(Slot));
        slots_ = std::exchange(other.slots_, nullptr);
    }
    return *this;
}

WritingTable WritingTable::shared()
{
    WritingTable table;
    void* memory = ::mmap(nullptr, kSlots * sizeof(Slot), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // Zero-filled: every slot is free.
    if (memory != MAP_FAILED)
        table.slots_ = static_cast<Slot*>(memory);
    return table;
}

void WritingTable::opened(const std::string& path, std::size_t shownFrom, int fd)
{
    struct stat info{};
    if (!slots_ || path.size() >= PATH_MAX || ::fstat(fd, &info) != 0)
        return;
    // With all eight slots taken, the file is not recorded, and nothing is removed for it should
    // the worker die.
    for (std::size_t i = 0; i < kSlots; ++i) {
        Slot& slot = slots_[i];
        if (slot.state.load(std::memory_order_relaxed) != Slot::Free)
            continue;
        slot.state.store(Slot::Filling, std::memory_order_relaxed);
        slot.fd = fd;
        slot.device = info.st_dev;
        slot.inode = info.st_ino;
        slot.shownFrom = shownFrom;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        // The release store makes the fields visible before the parent's acquire load in entries
        // can see Holding.
        slot.state.store(Slot::Holding, std::memory_order_release);
        return;
    }
}

void WritingTable::closed(int fd)
{
    if (!slots_)
        return;
    for (std::size_t i = 0; i < kSlots; ++i) {
        Slot& slot = slots_[i];
        if (slot.state.load(std::memory_order_relaxed) == Slot::Holding && slot.fd == fd) {
            slot.state.store(Slot::Free, std::memory_order_release);
            return;
        }
    }
}

std::vector<WritingTable::Entry> WritingTable::entries() const
{
    std::vector<Entry> found;
    if (!slots_)
        return found;
    for (std::size_t i = 0; i < kSlots; ++i) {
        const Slot& slot = slots_[i];
        if (slot.state.load(std::memory_order_acquire) != Slot::Holding)
            continue;
        Entry entry;
        entry.path.assign(slot.path, ::strnlen(slot.path, PATH_MAX));
        // For "/out/a.bin" with shownFrom 5, shown is "a.bin"; with 0 it is the whole path, and
        // min keeps an oversized shownFrom from throwing.
        entry.shown = entry.path.substr(std::min(slot.shownFrom, entry.path.size()));
        entry.device = slot.device;
        entry.inode = slot.inode;
        found.push_back(std::move(entry));
    }
    return found;
}
