// Reads a version 7 tar archive: its headers and extended headers, member by member; also the
// loop that USTARDecoder shares. TARMembers places what it reads.
#pragma once

#include "Decoder.h"
#include "VekError.h"
#include "VekFileSystem.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vek {
class rewindstreambuf;
}
class TARMembers;
class TARSparseMap;

class TARDecoder : public Decoder {
public:
    TARDecoder(Decoder& parent, std::streambuf* input, std::uint64_t size);
    ~TARDecoder() override;

    static constexpr std::size_t kBlockSize = 512;
    using Block = std::array<char, kBlockSize>;

    // The fields of one header block as the archive stores them. Paths are made output paths
    // only once the extended headers before a member have had their say.
    struct Header {
        bool end = false;     // the bytes, taken as signed, add up to 0, as in an all-zero block
        std::string name;     // as stored (USTAR: joined with its prefix)
        std::string linkName; // as stored
        std::uint64_t size = 0;
        std::int64_t modificationTime = 0; // seconds since 1970 UTC
        char type = '0';
    };

    // A full first block whose checksum field matches the signed or the unsigned sum of its bytes;
    // or a damaged first header, which the extraction skips as it skips any other.
    static bool test(Vek::rewindstreambuf& input);

    void decode() override;
    virtual Header parseHeader(const Block& block) const;

protected:
    // Reads the first header for a recognition test: the first block when its checksum passes or
    // it carries the ustar magic (a header damaged in place), else, when it holds a number as its
    // checksum, the first block that passes within the next 32 KiB; false when none does.
    static bool readFirstBlock(Vek::rewindstreambuf& input, Block& block);
    // The checksum field matches the signed or the unsigned sum of the block's bytes.
    static bool checksumMatches(const Block& block);
    // A text field: its characters up to the first NUL or its full width.
    static std::string textField(const Block& block, std::size_t offset, std::size_t width);
    // The fields that old tar and USTAR share.
    static Header parseCommonFields(const Block& block);

private:
    // The members are placed by TARMembers, which reads their data through this decoder.
    friend class TARMembers;

    // Where a member's holes are described, if it has any.
    enum class Sparse {
        None,    // a plain member
        OldGNU,  // type "S": the map in the header and the extension blocks after it
        Pairs,   // pax 0.0: "GNU.sparse.offset" and "GNU.sparse.numbytes" records in turn
        List,    // pax 0.1: "GNU.sparse.map"
        Data,    // pax 1.0: the map at the start of the data
        Unknown, // a pax version we cannot read
    };
    // A member once its extended headers are applied.
    struct Member {
        std::string name;
        std::string linkName;
        std::uint64_t size = 0; // stored bytes after the header, a pax 1.0 map included
        std::int64_t modificationTime = 0;
        char type = '0';
        Sparse sparse = Sparse::None;
        std::string sparseMap; // the pax 0.x map text
        std::string realSize;  // the pax size of the whole file
        std::string runCount;  // "GNU.sparse.numblocks"
        std::string badSize;   // a pax size that is no size (size=-5)
    };
    using Records = std::map<std::string, std::string>;

    static Member applyExtensions(const Header& header, const Records& globals, const Records& locals,
                                  const std::string& longName, const std::string& longLinkName);
    // A sparse member's map, read from the header, its records or its data (mapSize: how much
    // of the data it took); false when it is damaged or does not fit the member.
    bool readSparseMap(const Member& member, const Block& block, TARSparseMap& map, std::uint64_t& mapSize);
    // endBlock: the archive ended with an end block rather than with the input.
    void finish(bool endBlock);

    // Reads a member's data into memory, keeping at most limit bytes; the rest and the padding
    // are skipped.
    std::string readData(std::uint64_t size, std::size_t limit);
    void skipData(std::uint64_t size);
    // Skips size bytes of data, then the padding after stored bytes of data.
    void skipData(std::uint64_t size, std::uint64_t stored);
    void skipPadding(std::uint64_t stored);

    // Places the members of the archive being read.
    std::unique_ptr<TARMembers> members_;

    // A member's data or padding ended early: the input ended inside the archive.
    bool cutShort_ = false;
    // ... inside the data of a member that was kept and said incomplete: the archive ends there.
    bool memberCut_ = false;
};
