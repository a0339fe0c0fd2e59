// The file system services, and the one safe way to create output files below a folder.
#pragma once

#include "VekFileNames.h"
#include "VekTime.h"
#include "VekUniqueNames.h"

#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Vek {

// The services that take a base take it as a folder descriptor that relative paths start from
// (AT_FDCWD: the current directory, which only the user's own paths and tests use); absolute
// paths are the user's own and used as given. Failures raise OSError or WindowsError as noted,
// with the path as argument. The ones that change something (delete, rename, set a time) reach
// the folders of a relative path one at a time without following a link, so that a folder
// swapped for a link cannot redirect them outside.

// A dangling symbolic link counts: its name is taken.
bool exists(int base, const std::string& path);
bool isDirectory(int base, const std::string& path);
// A missing path is no error; a directory is removed only when empty.
void deleteFile(int base, const std::string& path);
// Renames within one directory and never over an existing name.
void rename(int base, const std::string& oldPath, const std::string& newPath);
// A symbolic link "linkPath.lnk" to target, placed under the output rules below; a link that
// the system will not make is silently skipped.
void createLink(int base, const std::string& target, const std::string& linkPath);
// A file that cannot be reached reads as the default Time and is left alone when set.
Time creationTime(int base, const std::string& path);
Time modificationTime(int base, const std::string& path);
void setModificationTime(int base, const std::string& path, const Time& time);
// The path joined with every entry but "." and "..", in the directory's own order.
std::vector<std::string> listDirectory(int base, const std::string& path);
// 0 when the path is not a regular file.
std::uint64_t fileSize(int base, const std::string& path);

// Output files and directories. Paths must be relative to the base, without ".." and without
// symbolic links on the way (InternalError "unsafepatherror" or OSError otherwise), so that
// names from encoded data cannot reach outside the output directory.

// open() with flags such as O_WRONLY | O_CREAT | O_TRUNC, mode 0666; the caller closes the result.
// Whatever is there and is not a regular file (a FIFO, a device) is refused, never waited on:
// InternalError "notregularfileerror".
int openOutputFile(int base, const std::string& path, int flags);
// Moves the output file from to the output path to, which may be in another output directory;
// an existing name at to is refused, never replaced (OSError EEXIST).
void moveOutputFile(int base, const std::string& from, const std::string& to);
// A new file without a name in the base folder, for reading and writing: a run killed while it
// is written leaves nothing behind. -1 with errno when the file system cannot make one.
int openUnnamedOutputFile(int base);
// Gives the unnamed file fd the output path, or the first free numbered form of it (uniquePath),
// never replacing anything; returns the path given.
std::string nameOutputFile(int base, int fd, const std::string& path, NameNumbering* numbering = nullptr);
// Creates each missing directory along the path, mode 0777.
void makeOutputDirectories(int base, const std::string& path);
// Creates a new directory under the path, or the first free numbered form of it, with its missing
// parents, and returns the path made. Another process decoding into the same folder may find the
// same name free at the same moment; only one of them makes it, the other takes the next name.
std::string makeUniqueOutputDirectory(int base, const std::string& path, NameNumbering* numbering = nullptr);
// Opens the output directory at path (made first, with its missing parents, when create), for
// reading its entries and as a base; the empty path opens the base itself.
int openOutputDirectory(int base, const std::string& path, bool create);

// The same below the current directory: for the user's own paths and for tests.
inline bool exists(const std::string& path) { return exists(AT_FDCWD, path); }
inline bool isDirectory(const std::string& path) { return isDirectory(AT_FDCWD, path); }
inline void deleteFile(const std::string& path) { deleteFile(AT_FDCWD, path); }
inline void rename(const std::string& oldPath, const std::string& newPath) { rename(AT_FDCWD, oldPath, newPath); }
inline void createLink(const std::string& target, const std::string& linkPath) { createLink(AT_FDCWD, target, linkPath); }
inline Time creationTime(const std::string& path) { return creationTime(AT_FDCWD, path); }
inline Time modificationTime(const std::string& path) { return modificationTime(AT_FDCWD, path); }
inline void setModificationTime(const std::string& path, const Time& time) { setModificationTime(AT_FDCWD, path, time); }
inline std::vector<std::string> listDirectory(const std::string& path) { return listDirectory(AT_FDCWD, path); }
inline std::uint64_t fileSize(const std::string& path) { return fileSize(AT_FDCWD, path); }
inline int openOutputFile(const std::string& path, int flags) { return openOutputFile(AT_FDCWD, path, flags); }
inline void moveOutputFile(const std::string& from, const std::string& to) { moveOutputFile(AT_FDCWD, from, to); }
inline void makeOutputDirectories(const std::string& path) { makeOutputDirectories(AT_FDCWD, path); }
inline std::string makeUniqueOutputDirectory(const std::string& path) { return makeUniqueOutputDirectory(AT_FDCWD, path); }

// For trusted paths such as the user's decode directory; decoders make theirs through their folder.
void makeDirectories(const std::string& path);
std::string currentDirectory();
// Linux keeps no settable creation time: this changes nothing.
void setCreationTime(const std::string& path, const Time& time);
std::string currentUserName();
std::string currentGroupName();

} // namespace Vek
