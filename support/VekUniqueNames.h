// Free names for output files and folders: the first numbered form of a name that is not taken.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <tuple>

namespace Vek {

// No folder holds this many files of one name; a name past it is an error for that file.
constexpr std::uint64_t kUniqueNameLimit = 100000000;

// Where the numbering of a name went on the last time in a folder: numbers below it were taken
// then. A name given many times (unnamed attachments) costs the same each time, not more with
// every one. Held by the job that numbers names (its output folders share one).
class NameNumbering {
public:
    // The number to try first for name in the folder (device, inode); 1 when none is known.
    std::uint64_t start(dev_t device, ino_t inode, const std::string& name) const;
    void note(dev_t device, ino_t inode, const std::string& name, std::uint64_t n);

private:
    using Key = std::tuple<dev_t, ino_t, std::string>;
    std::map<Key, std::uint64_t> next_;
};

// base: a folder descriptor that relative paths start from (AT_FDCWD: the current directory).

// The path, or stem-N.ext for the first N whose name is free (past 999 the digits count in the
// length rule); a name is never given while it exists: InternalError "uniquenameerror" when
// the numbers run out.
std::string uniquePath(int base, const std::string& path, NameNumbering* numbering = nullptr);
std::string uniqueDirectoryPath(int base, const std::string& path, NameNumbering* numbering = nullptr);
// uniquePath, with the file made there (empty) before the name is given: another process that
// looks for a free name at the same time (a parallel job writing into the same folder) gets the
// next one, where a check alone would let both write over each other.
std::string reserveUniquePath(int base, const std::string& path, NameNumbering* numbering = nullptr);
// The same with another way of looking for a free path: look is asked again while the path it
// gave was taken meanwhile; a taken path given twice in a row is OSError EEXIST.
std::string reserveFreePath(int base, const std::function<std::string()>& look);

inline std::string uniquePath(const std::string& path) { return uniquePath(AT_FDCWD, path); }
inline std::string uniqueDirectoryPath(const std::string& path) { return uniqueDirectoryPath(AT_FDCWD, path); }
inline std::string reserveUniquePath(const std::string& path) { return reserveUniquePath(AT_FDCWD, path); }
std::string temporaryPath();

} // namespace Vek
