// Vek::OutputFolder: the folder a decoder writes into, held by its descriptor, never the process's
// current directory; and Vek::OutputFile, a new file in it that is committed or abandoned.
#pragma once

#include "VekFileSystem.h"
#include "VekIncompleteFiles.h"
#include "Vekfilebuf.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vek {

// Every path given to a folder is relative to it and passes the output rules of the file system
// services (no "..", no absolute path, no link on the way, no ".parts" store); names from encoded
// data are sanitised by whoever takes them. A job's folders (the one it writes into and the
// folders made below it) share the job's state: the numbering of names and the files left
// incomplete. An archive's members are placed through Vek::ArchiveWriter over a folder.
class OutputFolder : public std::enable_shared_from_this<OutputFolder> {
public:
    // The user's own folder at path (relative to the current directory, or absolute), the top of
    // a job: its paths are shown relative to it. WindowsError when it cannot be opened.
    static std::shared_ptr<OutputFolder> open(const std::string& path);
    // The current directory as a job's folder: for tests and callers that write where they run.
    static std::shared_ptr<OutputFolder> current() { return open("."); }

    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    // For the *at calls of writers that hold folders below it (an archive's).
    int fd() const { return fd_; }
    // Absolute, as the log and an opener need it.
    const std::string& path() const { return path_; }
    // Below the job's top folder ("" for the top itself): where the log names files from.
    const std::string& shown() const { return shown_; }
    // An absolute path stays as it is.
    std::string absolutePath(const std::string& path) const;
    std::string shownPath(const std::string& path) const;

    // The folder at path below this one, made with its missing parents when create, opened
    // without following a link; it shares this folder's job.
    std::shared_ptr<OutputFolder> folder(const std::string& path, bool create = true) const;

    // The file system services (VekFileSystem.h) below this folder.
    std::string uniquePath(const std::string& path) const;
    std::string uniqueDirectoryPath(const std::string& path) const;
    std::string reserveUniquePath(const std::string& path) const;
    std::string reserveFreePath(const std::function<std::string()>& look) const;
    bool exists(const std::string& path) const { return Vek::exists(fd_, path); }
    bool isDirectory(const std::string& path) const { return Vek::isDirectory(fd_, path); }
    void remove(const std::string& path) const { deleteFile(fd_, path); }
    void rename(const std::string& oldPath, const std::string& newPath) const { Vek::rename(fd_, oldPath, newPath); }
    void createLink(const std::string& target, const std::string& path) const { Vek::createLink(fd_, target, path); }
    Time creationTime(const std::string& path) const { return Vek::creationTime(fd_, path); }
    Time modificationTime(const std::string& path) const { return Vek::modificationTime(fd_, path); }
    void setModificationTime(const std::string& path, const Time& time) const
    {
        Vek::setModificationTime(fd_, path, time);
    }
    std::vector<std::string> list(const std::string& path) const { return listDirectory(fd_, path); }
    std::uint64_t fileSize(const std::string& path) const { return Vek::fileSize(fd_, path); }
    int openFile(const std::string& path, int flags) const { return openOutputFile(fd_, path, flags); }
    void moveFile(const std::string& from, const std::string& to) const { moveOutputFile(fd_, from, to); }
    int openUnnamedFile() const { return openUnnamedOutputFile(fd_); }
    std::string nameFile(int fd, const std::string& path) const;
    void makeFolders(const std::string& path) const { makeOutputDirectories(fd_, path); }
    std::string makeUniqueFolder(const std::string& path) const;

    // A new file named after name (sanitised, numbered on a clash, made exclusively), open for
    // writing.
    std::unique_ptr<class OutputFile> createFile(const std::string& name) const;

    // The job's files that an error left half-written (see basic_filebuf): noted, kept, taken.
    void noteIncomplete(const std::string& path, int fd) const;
    void keepIncomplete(const std::string& path) const;
    IncompleteFiles& incompleteFiles() const;

private:
    struct Job;
    OutputFolder(int fd, std::string path, std::string shown, std::shared_ptr<Job> job);

    int fd_;
    std::string path_;
    std::string shown_;
    std::shared_ptr<Job> job_;
};

// A new output file: closed whole by commit; one that an exception leaves before its commit is
// noted as incomplete in its job, to be removed or kept by how the job ends.
class OutputFile : public basic_filebuf {
public:
    // Relative to its folder.
    const std::string& path() const { return path_; }
    // Flushes and closes; WriteError when that fails.
    void commit();
    // Copies everything from into the file and commits it; what from raises passes through.
    void write(std::streambuf& from);

private:
    friend class OutputFolder;
    explicit OutputFile(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

} // namespace Vek
