// Vek::ArchiveWriter: places an archive's members below an output folder.
#pragma once

#include "VekDirectoryChain.h"
#include "VekError.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Vek {

class OutputFolder;

// The one writer of an archive's members, as libarchive has one disk writer: the folders on the
// way are held open by prefix and opened without following a link, what has a member's name goes
// before the member takes it, and the fixups wait for the end of the archive: symbolic links are
// made after every other member (none is written through one), and folders get their times last
// (writing into a folder changes its time). The reader decides what each member is and says what
// happened; paths name members in errors.
class ArchiveWriter {
public:
    using Components = std::vector<std::string>;
    // Times further than this from 1970 (about 34,800 years) are damage; such a member keeps the
    // time it gets.
    static constexpr std::int64_t kTimeLimit = std::int64_t{1} << 40;

    explicit ArchiveWriter(const OutputFolder& folder);
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Errors of the disk itself (full, read-only, failing, out of descriptors or memory): they end
    // an archive, where any other error passes over the member.
    static bool isDiskError(int error);
    static bool inTimeRange(std::int64_t seconds) { return seconds >= -kTimeLimit && seconds <= kTimeLimit; }
    // A member's path as components ("a/b" gives "a", "b").
    static Components split(const std::string& path);
    // Whether name in folder is a regular file (not a link to one).
    static bool isFile(int folder, const std::string& name);

    // The folder of the member at components (the ones before its name), made when missing; -1
    // when something that is no folder (a file, a link) is on the way, *blocked then counting
    // the components up to it. OSError otherwise, naming the folder.
    int parentFolder(const Components& components, std::size_t& blocked);
    // A descriptor of its own (the caller closes it) of the folder made of components, which must
    // exist; -1 with errno.
    int holdFolder(const Components& components);
    // Removes what has the name in folder, so that a member takes its place: a link there is
    // never written through, and no earlier hard link shares the new file. A folder that is not
    // empty stays (OSError ENOTEMPTY).
    void removeEntry(int folder, const std::string& name, const std::string& path);
    // Removes what has the name in folder unless it is a folder.
    void removeUnlessFolder(int folder, const std::string& name, const std::string& path);
    // Removes a file that failed to be written, whatever the error.
    static void discard(int folder, const std::string& name);
    // A new file for the member at components, for writing: whatever has its name goes first, and
    // its folder is asked for again (an empty folder removed may have been one held on the way).
    // -1 when the way is blocked (see parentFolder); OSError otherwise. folder receives the
    // member's folder.
    int createFile(const Components& components, const std::string& path, int& folder, std::size_t& blocked);
    // The folder for the member at components, made when missing (a file or a link in its place
    // goes); its time is set when the archive ends. false when blocked.
    bool makeFolder(const Components& components, const std::string& path, std::int64_t seconds, std::size_t& blocked);
    // A hard link at name in folder to the file from (a name in fromFolder); a copy, keeping the
    // time, where the system makes no link (another file system, none allowed, too many).
    void hardLink(int fromFolder, const std::string& from, const std::string& fromPath, int folder,
                  const std::string& name, const std::string& path);
    // Sets the modification time of a file still open; nothing for a time out of range.
    static void setTime(int fd, const std::string& path, std::int64_t seconds);

    // A symbolic link to make at the end; one at the same path again replaces it.
    struct Link {
        std::string stored; // the member's name, for messages
        Components components;
        std::string target;
        std::int64_t modificationTime = 0;
    };
    void deferLink(const std::string& path, Link link);
    // Makes the deferred links in order; made is told of each: blocked > 0 when something that is
    // no folder was on its way (see parentFolder), else the error that stopped it (EEXIST: a
    // later member took the name), or null when it was made.
    void makeLinks(const std::function<void(const Link& link, std::size_t blocked, const OSError* error)>& made);
    // Gives the folders made their times (WindowsError when the system refuses one).
    void applyFolderTimes();

private:
    DirectoryChain chain_;
    std::map<std::string, std::int64_t> folderTimes_;
    std::vector<Link> links_;
    std::map<std::string, std::size_t> linkIndex_; // by path
};

} // namespace Vek
