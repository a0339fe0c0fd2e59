// The front of a segment store: parts that came in order, decoded straight into one file that
// the join then only renames.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <streambuf>
#include <string>

class SegmentStore;

// The index counts the first parts held in the front ("sums" line 1); the front holds exactly
// their bytes, back to back.
class SegmentFront {
public:
    static constexpr const char* kName = "front";

    explicit SegmentFront(SegmentStore& store) : store_(store) {}

    // How many parts it holds, and their bytes.
    std::uint32_t count() const;
    std::uint64_t size() const;
    // Whether part index + 1 is the next one it takes.
    bool takes(std::uint32_t index) const;

    // Appends the next part through write; a failure cuts the front back to before bytes (its
    // size()) and throws.
    void append(std::uint64_t before, const std::function<void(std::streambuf&)>& write);
    // The part appended last counts, with its CRC-32 and length; its own file, if it had one, goes.
    void commit(std::uint32_t index, std::uint32_t crc, std::uint64_t length);
    // The part appended last does not count: cut back to size bytes.
    void reject(std::uint64_t size);
    // Gives each part held a file of its own again, so that one can be replaced.
    void dissolve();

    // After a load from the disk: a front longer than its parts is cut back, a shorter one drops
    // them (they must come again).
    void mend();
    // Before a join: the front is as its sums say, unless this process wrote it in step with the
    // store; when not, its parts must come again (told) and false is returned.
    bool check();
    // Appends the parts after it through append and gives the front's name, the joined file.
    std::string join(std::uint32_t total,
                     const std::function<void(std::uint32_t, std::streambuf&, std::streambuf&)>& append);
    // The joined file's CRC-32 when all of it was written by this process in step with the store.
    std::optional<std::uint32_t> writtenCRC(std::uint32_t total) const;

private:
    // Cuts the front to size bytes; a failure leaves it for the next load to mend.
    void cut(std::uint64_t size) const noexcept;
    // Clears the parts held, which must come again.
    void drop();

    SegmentStore& store_;
};
