// What a post's segment store records, held in memory across the parts of a run and written back
// an entry at a time, so that a post of N parts costs O(N) and a kill loses at most one part.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace Vek {
class LockedDirectory;
}

class SegmentIndex {
public:
    // What a stored yEnc segment decoded to.
    struct Sum {
        bool known = false;
        std::uint32_t crc = 0;
        std::uint64_t length = 0;
    };

    // The entry of the store held, shared by every decoder of the process; only its holder of
    // the store's lock may touch it.
    static std::shared_ptr<SegmentIndex> forStore(const Vek::LockedDirectory& store);
    // The store is going: its entry is forgotten.
    static void forget(const Vek::LockedDirectory& store);

    // What a file of the store looked like when this process last wrote it: a change by a run that
    // does not mark the lock file (an older one, a person) still shows.
    struct FileMark {
        bool exists = false;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const FileMark& other) const
        {
            const auto same = [](const timespec& a, const timespec& b) {
                return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
            };
            return exists == other.exists && inode == other.inode && size == other.size &&
                   same(modified, other.modified) && same(changed, other.changed);
        }
    };
    // The mark of a regular file of that name in the store; one that does not exist otherwise.
    static FileMark markOf(int store, const char* name);

    enum class Load {
        InStep,  // nobody changed the store since this process last held it: nothing was read
        Read,    // read from the store
        Missing, // the store has no index yet
    };
    // Brings the entry in step with the store held.
    Load load(const Vek::LockedDirectory& store, std::uint32_t limit);
    // Tells the store (and the entry) that this process changed it.
    void changed(const Vek::LockedDirectory& store);
    // The entry as of an empty store.
    void clear();

    // Writes the file name and total lines (and every entry after them) anew.
    void saveHeader(int store);
    // The same when the name or the total differ from what the file holds.
    void saveHeaderIfChanged(int store);
    // Marks segment index + 1 as stored, on disk too.
    void setReceived(int store, std::uint32_t index, bool value);
    bool complete() const;
    // The numbers (from 1) of the segments not stored: below the total, or while it is unknown
    // below the highest one stored. Fills at most maxRanges ranges (first, last) of them and
    // returns how many there are in all; a post of many segments costs a memchr per range.
    std::uint32_t missing(std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges, std::size_t maxRanges) const;
    // The ranges of missing segments a report lists: a long run reads as one, a scattered post
    // is cut short.
    static constexpr std::size_t kShownMissingRanges = 12;
    std::size_t receivedCount() const { return receivedCount_; }
    // Reads the index of a store folder without its lock, for a listing: false when the store
    // has none. OSError when it cannot be read, "badsegmentnumbererror" beyond limit.
    bool read(int store, std::uint32_t limit);
    // yEnc's sums: one entry (with front, the count of segments held in the front file too), and
    // that count alone.
    void setSum(int store, std::uint32_t index, const Sum& sum, std::optional<std::uint32_t> front = std::nullopt);
    void setFrontCount(int store, std::uint32_t count);
    // Sizes the entries (and sums) to at least count.
    void grow(std::size_t count);

    std::string joinedName;
    std::uint32_t total = 0;
    std::vector<char> received;
    std::vector<Sum> sums;
    std::uint32_t frontCount = 0;
    // The whole file's checksum as a yEnc segment declared it (the "crc32" file); "" when none has.
    std::string checksum;
    // The words that tell the post from another of its name (the "identity" file); "" when the
    // store has none, as stores made by earlier versions.
    std::string identity;
    // Loaded from the store (or made) and in step with it while the lock is held.
    bool loaded = false;
    // The yEnc front as this process wrote it since it began it: the checksum of the bytes given
    // to the file, and the file's mark after the last of them. Known only while nobody else
    // touched the store: a load that reads the store clears it.
    struct WrittenFront {
        bool known = false;
        std::uint32_t crc = 0;
        FileMark mark;
    };
    WrittenFront writtenFront;

private:
    void loadIndex(const std::string& text, std::uint32_t limit);
    void loadSums(const std::string& text);
    void writeSums(int store);

    std::size_t receivedCount_ = 0;
    FileMark indexMark_;
    FileMark sumsMark_;
    std::uint64_t generation_ = 0;
    // Where the entries start in the index file, and how many the file holds in its fixed layout
    // (one "0" or "1" line each); canonical is false when the file is in another layout.
    std::uint64_t entriesOffset_ = 0;
    std::string diskName_;
    std::uint32_t diskTotal_ = 0;
    std::size_t diskEntries_ = 0;
    bool indexCanonical_ = false;
    std::size_t diskSums_ = 0;
    bool sumsCanonical_ = false;
    bool sumsExist_ = false;
};
