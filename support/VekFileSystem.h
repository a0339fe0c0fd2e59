// File naming, file system services and the one safe way to create output files.
#pragma once

#include "VekTime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Vek {

struct PathParts {
    std::string directory; // "" when the path has no separator; "/" for a name in the root
    std::string name;
};

struct NameParts {
    std::string stem;
    std::string extension; // without its dot; "" when the name has none
};

// Naming: pure string operations, except where they look at the file system.

// "\" becomes "/"; a separator at the end goes unless the path is the root.
std::string normalisePath(const std::string& path);
std::string joinPath(const std::string& directory, const std::string& name);
// A name that is safe as one path component: never empty, ".", ".." or longer than 80.
std::string sanitiseFileName(const std::string& name);
std::string sanitiseDirectoryName(const std::string& name);
// Both keep names that end in ".parts" (any case) for the segment stores: such a name is numbered
// as a clash is ("x.parts-1"), so that nothing decoded lands in a store or is taken for one.
bool isStoreName(const std::string& name);
// The folder of a post's segment store: the name made legal, with ".parts" after it.
std::string storeDirectoryName(const std::string& name);
PathParts splitPath(const std::string& path);
// Only a "." that is not first and has fewer than 8 characters after it starts an extension.
NameParts splitExtension(const std::string& name);
std::string withSuffix(const std::string& path, const std::string& suffix);
// The path, or stem-N.ext for the first N whose name is free (past 999 the digits count in the
// length rule); a name is never given while it exists: InternalError "uniquenameerror" when
// the numbers run out.
std::string uniquePath(const std::string& path);
std::string uniqueDirectoryPath(const std::string& path);
// uniquePath, with the file made there (empty) before the name is given: another process that
// looks for a free name at the same time (a parallel job writing into the same folder) gets the
// next one, where a check alone would let both write over each other.
std::string reserveUniquePath(const std::string& path);
// The same with another way of looking for a free path: look is asked again while the path it
// gave was taken meanwhile; a taken path given twice in a row is OSError EEXIST.
std::string reserveFreePath(const std::function<std::string()>& look);
std::string temporaryPath();

// Services. Failures raise OSError or WindowsError as noted, with the path as argument. The ones
// that change something (delete, rename, set a time) take a relative path as an output path:
// its folders are reached one at a time without following a link, so that a folder swapped for
// a link cannot redirect them outside; absolute paths are the user's own and used as given.

// A dangling symbolic link counts: its name is taken.
bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// For trusted paths such as the user's decode directory; decoders use makeOutputDirectories.
void makeDirectories(const std::string& path);
std::string currentDirectory();
// Counts the changes of the current directory made through these services on this thread, so
// that what depends on it can be kept until it changes.
std::uint64_t directoryChanges();
void noteDirectoryChange();
// For trusted paths; decoders use enterOutputDirectory. An empty path changes nothing.
void setCurrentDirectory(const std::string& path);

// Makes the current directory of its creation current again when it goes.
class CurrentDirectoryKeeper {
public:
    CurrentDirectoryKeeper();
    ~CurrentDirectoryKeeper();
    CurrentDirectoryKeeper(const CurrentDirectoryKeeper&) = delete;
    CurrentDirectoryKeeper& operator=(const CurrentDirectoryKeeper&) = delete;

private:
    int directory_;
};

// A missing path is no error; a directory is removed only when empty.
void deleteFile(const std::string& path);
// Renames within one directory and never over an existing name.
void rename(const std::string& oldPath, const std::string& newPath);
// A symbolic link "linkPath.lnk" to target, placed under the output rules below; a link that
// the system will not make is silently skipped.
void createLink(const std::string& target, const std::string& linkPath);

// A file that cannot be reached reads as the default Time and is left alone when set.
Time creationTime(const std::string& path);
Time modificationTime(const std::string& path);
// Linux keeps no settable creation time: this changes nothing.
void setCreationTime(const std::string& path, const Time& time);
void setModificationTime(const std::string& path, const Time& time);

// The path joined with every entry but "." and "..", in the directory's own order.
std::vector<std::string> listDirectory(const std::string& path);
std::string currentUserName();
std::string currentGroupName();
// 0 when the path is not a regular file.
std::uint64_t fileSize(const std::string& path);

// Output files and directories. Paths must be relative to the current directory, without ".."
// and without symbolic links on the way (InternalError "unsafepatherror" or OSError otherwise),
// so that names from encoded data cannot reach outside the output directory.

// open() with flags such as O_WRONLY | O_CREAT | O_TRUNC, mode 0666; the caller closes the result.
// Whatever is there and is not a regular file (a FIFO, a device) is refused, never waited on:
// InternalError "notregularfileerror".
int openOutputFile(const std::string& path, int flags);
// Moves the output file from to the output path to, which may be in another output directory;
// an existing name at to is refused, never replaced (OSError EEXIST).
void moveOutputFile(const std::string& from, const std::string& to);
// A new file without a name in the current directory, for reading and writing: a run killed while
// it is written leaves nothing behind. -1 with errno when the file system cannot make one.
int openUnnamedOutputFile();
// Gives the unnamed file fd the output path, or the first free numbered form of it (uniquePath),
// never replacing anything; returns the path given.
std::string nameOutputFile(int fd, const std::string& path);
// Creates each missing directory along the path, mode 0777.
void makeOutputDirectories(const std::string& path);
// Creates a new directory under the path, or the first free numbered form of it, with its missing
// parents, and returns the path made. Another process decoding into the same folder may find the
// same name free at the same moment; only one of them makes it, the other takes the next name.
std::string makeUniqueOutputDirectory(const std::string& path);
void enterOutputDirectory(const std::string& path);

// An output directory held open, for decoders that write many files into one folder: a file
// made in it costs one system call whatever the depth of its path, and nothing planted on the
// way after it was opened can redirect it. Opened by the rules of makeOutputDirectories.
class OutputDirectory {
public:
    OutputDirectory() = default;
    ~OutputDirectory() { close(); }
    OutputDirectory(const OutputDirectory&) = delete;
    OutputDirectory& operator=(const OutputDirectory&) = delete;

    // Creates the missing components of path, then opens it; an error names the path. The empty
    // path is the current directory.
    void open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    // A new file named name in it, for writing, never through a link: -1 with errno EEXIST when
    // something already has that name.
    int createFile(const std::string& name) const;

private:
    int fd_ = -1;
    std::string path_;
};

} // namespace Vek
