// Extracts a version 7 tar archive; also the extraction loop that USTARDecoder shares.
#pragma once

#include "Decoder.h"
#include "VekArchiveWriter.h"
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
class TARSparseMap;

class TARDecoder : public Decoder {
public:
    using Decoder::Decoder;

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

    // An output path made from a stored one, and whether it had to be brought inside the output
    // directory (an absolute path, or ".." reaching above the top).
    struct OutputPath {
        std::vector<std::string> components;
        bool moved = false;
    };
    static OutputPath outputPath(const std::string& stored, std::vector<std::string> base);
    static std::string joined(const std::vector<std::string>& components);

    static Member applyExtensions(const Header& header, const Records& globals, const Records& locals,
                                  const std::string& longName, const std::string& longLinkName);
    void extract(const Member& member, const Block& block);
    // A sparse member's map, read from the header, its records or its data (mapSize: how much
    // of the data it took); false when it is damaged or does not fit the member.
    bool readSparseMap(const Member& member, const Block& block, TARSparseMap& map, std::uint64_t& mapSize);
    // map, when given, lays the data out with holes; mapSize bytes of the data are read already.
    void extractFile(const Member& member, std::vector<std::string> components, const TARSparseMap* map,
                     std::uint64_t mapSize);
    void extractDirectory(const Member& member, const std::vector<std::string>& components);
    // A symbolic link waits for the end of the archive (makeLinks), so that no later member is
    // written through it; a hard link is made at once, to the file an earlier member gave.
    void extractSymbolicLink(const Member& member, std::vector<std::string> components);
    void extractHardLink(const Member& member, std::vector<std::string> components);
    void makeLinks();
    // A member's file failed to be written and is removed; the rest of its data is skipped.
    void abandonFile(const Member& member, int folder, const std::string& name, const std::string& path, int error,
                     std::uint64_t rest);
    // The data of the member at path ended with the input: what came stays, said incomplete.
    void memberCutShort(const std::string& path, std::uint64_t got, std::uint64_t size);
    // endBlock: the archive ended with an end block rather than with the input.
    void finish(bool endBlock);

    // The folder of the member whose path is components, made when missing; -1, with a log line,
    // when a link or a file blocks the way.
    int parentFolder(const std::vector<std::string>& components, const std::string& stored);
    // The line for a member whose way is blocked after blocked components.
    void warnBlocked(const std::string& stored, const std::vector<std::string>& components, std::size_t blocked);
    // Where a "._" AppleDouble companion will be merged into the Macintosh information of the
    // file it names; true when the member was handled (wroteFile: as an ordinary file).
    bool mergeCompanion(int folder, const std::string& path, std::uint64_t size, bool& wroteFile);
    // A member that could not be put in place is skipped with a log line; errors of the disk
    // itself (full, read-only, failing) end the archive.
    void memberFailed(const std::string& name, const Vek::OSError& error, std::uint64_t skipSize, std::uint64_t stored);

    // Reads a member's data into memory, keeping at most limit bytes; the rest and the padding
    // are skipped.
    std::string readData(std::uint64_t size, std::size_t limit);
    void skipData(std::uint64_t size);
    // Skips size bytes of data, then the padding after stored bytes of data.
    void skipData(std::uint64_t size, std::uint64_t stored);
    void skipPadding(std::uint64_t stored);

    // Places the members below the output folder; links and folder times come at the end.
    std::unique_ptr<Vek::ArchiveWriter> writer_;
    // The stored name each output path was made from: two stored names that become one name
    // only by sanitising (a:b, a?b, a-b) get two files, while a member stored again replaces it.
    std::map<std::string, std::string> madeFrom_;
    // The path each stored name was extracted to (by memberKey): what hard links are made to.
    std::map<std::string, std::string> pathOf_;
    static std::string memberKey(const std::string& stored);
    // The path a member's file goes to (components' last one adjusted to it): where the same
    // stored name went before, else a name of its own when another stored name took this one.
    std::string claimPath(const std::string& key, std::vector<std::string>& components);
    // The file at path is gone: no link may be made to it.
    void forgetPath(const std::string& path);

    // A member's data or padding ended early: the input ended inside the archive.
    bool cutShort_ = false;
    // ... inside the data of a member that was kept and said incomplete: the archive ends there.
    bool memberCut_ = false;
};
