// Places the members that TARDecoder reads below the output folder: files (with holes too),
// folders, links and AppleDouble companions, through one archive writer.
#pragma once

#include "TARDecoder.h"
#include "VekArchiveWriter.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TARSparseMap;

class TARMembers {
public:
    // Reads the members' data through tar, and reports and warns through it.
    explicit TARMembers(TARDecoder& tar);

    using Member = TARDecoder::Member;
    using Block = TARDecoder::Block;

    // Places the member whose header is block; its data is read or stepped over.
    void extract(const Member& member, const Block& block);
    // The symbolic links, once every other member is in place.
    void makeLinks();
    // The folders' times, after the links.
    void finish() { writer_.applyFolderTimes(); }

    // An output path made from a stored one, and whether it had to be brought inside the output
    // directory (an absolute path, or ".." reaching above the top).
    struct OutputPath {
        std::vector<std::string> components;
        bool moved = false;
    };
    static OutputPath outputPath(const std::string& stored, std::vector<std::string> base);
    static std::string joined(const std::vector<std::string>& components);

private:
    using Sparse = TARDecoder::Sparse;

    // map, when given, lays the data out with holes; mapSize bytes of the data are read already.
    void extractFile(const Member& member, std::vector<std::string> components, const TARSparseMap* map,
                     std::uint64_t mapSize);
    void extractDirectory(const Member& member, const std::vector<std::string>& components);
    // A symbolic link waits for the end of the archive (makeLinks), so that no later member is
    // written through it; a hard link is made at once, to the file an earlier member gave.
    void extractSymbolicLink(const Member& member, std::vector<std::string> components);
    void extractHardLink(const Member& member, std::vector<std::string> components);
    // A member's file failed to be written and is removed; the rest of its data is skipped.
    void abandonFile(const Member& member, int folder, const std::string& name, const std::string& path, int error,
                     std::uint64_t rest);
    // The data of the member at path ended with the input: what came stays, said incomplete.
    void memberCutShort(const std::string& path, std::uint64_t got, std::uint64_t size);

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

    static std::string memberKey(const std::string& stored);
    // The path a member's file goes to (components' last one adjusted to it): where the same
    // stored name went before, else a name of its own when another stored name took this one.
    std::string claimPath(const std::string& key, std::vector<std::string>& components);
    // The file at path is gone: no link may be made to it.
    void forgetPath(const std::string& path);

    TARDecoder& tar_;
    Vek::ArchiveWriter writer_;
    // The stored name each output path was made from: two stored names that become one name
    // only by sanitising (a:b, a?b, a-b) get two files, while a member stored again replaces it.
    std::map<std::string, std::string> madeFrom_;
    // The path each stored name was extracted to (by memberKey): what hard links are made to.
    std::map<std::string, std::string> pathOf_;
};
