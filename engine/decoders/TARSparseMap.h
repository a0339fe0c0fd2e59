// The map of a GNU sparse TAR member: where each stored run of data goes in the file, and the
// file's whole size. The four layouts GNU tar has written are read here; nothing is extracted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

class TARSparseMap {
public:
    struct Run {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    enum class Status {
        Valid,     // read whole; fits() still decides whether the runs make sense
        Damaged,   // not a map: bad numbers, beyond the limits, an unknown layout
        Truncated, // the input ended inside the map
    };

    static constexpr std::size_t kBlockSize = 512;
    // Bounds on what a map may make us hold: its runs, and the text of a pax map.
    static constexpr std::size_t kRunLimit = std::size_t{1} << 20;
    static constexpr std::size_t kTextLimit = std::size_t{1} << 20;

    // Old GNU type "S": up to four runs in the header block, more in the extension blocks that
    // follow it in source. Every extension block is consumed, even past the run limit, so that
    // the archive can be followed whatever the map holds.
    Status readOldGNU(const char* header, std::streambuf& source);
    // pax 0.0: the values of the "GNU.sparse.offset" and "GNU.sparse.numbytes" records in their
    // archive order, each as its key's initial ('o' or 'n') and the value, ended by ','.
    Status readPairs(const std::string& pairs, const std::string& realSize);
    // pax 0.1: "GNU.sparse.map", offsets and lengths separated by commas.
    Status readList(const std::string& list, const std::string& realSize);
    // pax 1.0: the map at the start of the member's data, decimal numbers one per line (the
    // count, then offset and length for each run), padded with NULs to whole blocks. consumed
    // receives the bytes taken from source, whatever the result.
    Status readData(std::streambuf& source, std::uint64_t storedSize, const std::string& realSize,
                    std::uint64_t& consumed);

    // Whether the runs are in order, apart, inside the file, and hold exactly dataSize bytes.
    bool fits(std::uint64_t dataSize) const;

    const std::vector<Run>& runs() const { return runs_; }
    std::uint64_t realSize() const { return realSize_; }

private:
    bool setRealSize(const std::string& text);
    // Adds a run from two decimal texts; false when either is not a plain number.
    bool addDecimal(const std::string& offset, const std::string& length);

    std::vector<Run> runs_;
    std::uint64_t realSize_ = 0;
};
