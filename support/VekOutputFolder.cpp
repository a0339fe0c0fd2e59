// Vek::OutputFolder and Vek::OutputFile: every output of a job goes through its folder objects.
#include "VekOutputFolder.h"

#include "VekError.h"
#include "VekStreams.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace Vek {

// Shared by the folder that open() makes and by every folder that folder() derives from it, so
// names numbered and files noted incomplete are tracked across the whole job.
struct OutputFolder::Job {
    NameNumbering numbering;
    IncompleteFiles incomplete;
};

std::shared_ptr<OutputFolder> OutputFolder::open(const std::string& path)
{
    // A descriptor, not a name: it finds the folder even if it is renamed meanwhile.
    const int fd = ::open(normalisePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // errno is copied first so that nothing run while building the error can overwrite it.
        const int error = errno;
        VEK_THROW(WindowsError, error, path);
    }
    // A relative path is joined to the current directory, and "." becomes that directory itself:
    // "out", run in "/work", gives "/work/out".
    std::string absolute = normalisePath(path);
    try {
        if (!absolute.starts_with('/'))
            absolute = absolute == "." ? currentDirectory() : joinPath(currentDirectory(), absolute);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // The constructor is private, so std::make_shared cannot reach it. An empty shown path marks
    // the job's top folder, and a fresh Job starts the job's own numbering and incomplete files.
    return std::shared_ptr<OutputFolder>(new OutputFolder(fd, std::move(absolute), {}, std::make_shared<Job>()));
}

OutputFolder::OutputFolder(int fd, std::string path, std::string shown, std::shared_ptr<Job> job)
    : fd_(fd), path_(std::move(path)), shown_(std::move(shown)), job_(std::move(job))
{
}

// Each folder owns its own descriptor, including those from folder(), and copying is deleted, so
// each descriptor is closed once.
OutputFolder::~OutputFolder()
{
    ::close(fd_);
}

std::string OutputFolder::absolutePath(const std::string& path) const
{
    // An empty path names this folder itself.
    if (path.empty())
        return path_;
    return path.starts_with('/') ? path : joinPath(path_, path);
}

std::string OutputFolder::shownPath(const std::string& path) const
{
    // The top folder shows paths as given; a folder made as "a/b" below it shows "x.txt" as
    // "a/b/x.txt".
    return shown_.empty() ? path : joinPath(shown_, path);
}

std::shared_ptr<OutputFolder> OutputFolder::folder(const std::string& path, bool create) const
{
    // The descriptor is opened relative to this folder's. The child's absolute and shown paths
    // extend this one's by the normalised path, and it shares job_.
    const int fd = openOutputDirectory(fd_, path, create);
    const std::string normal = normalisePath(path);
    return std::shared_ptr<OutputFolder>(
        new OutputFolder(fd, absolutePath(normal), shownPath(normal), job_));
}

std::string OutputFolder::uniquePath(const std::string& path) const
{
    // Every unique-name service passes the job's numbering, so folders of one job share it.
    return Vek::uniquePath(fd_, path, &job_->numbering);
}

std::string OutputFolder::uniqueDirectoryPath(const std::string& path) const
{
    return Vek::uniqueDirectoryPath(fd_, path, &job_->numbering);
}

std::string OutputFolder::reserveUniquePath(const std::string& path) const
{
    return Vek::reserveUniquePath(fd_, path, &job_->numbering);
}

std::string OutputFolder::reserveFreePath(const std::function<std::string()>& look) const
{
    return Vek::reserveFreePath(fd_, look);
}

std::string OutputFolder::nameFile(int fd, const std::string& path) const
{
    return nameOutputFile(fd_, fd, path, &job_->numbering);
}

std::string OutputFolder::makeUniqueFolder(const std::string& path) const
{
    return makeUniqueOutputDirectory(fd_, path, &job_->numbering);
}

std::unique_ptr<OutputFile> OutputFolder::createFile(const std::string& name) const
{
    // The reserving step leaves an empty file under the chosen name, and the open then truncates
    // that same file. A failed open reports errno with the relative path.
    std::unique_ptr<OutputFile> file(new OutputFile(reserveUniquePath(sanitiseFileName(name))));
    if (!file->open(*this, file->path(), std::ios_base::out | std::ios_base::trunc | std::ios_base::binary))
        VEK_THROW(OSError, errno, file->path());
    return file;
}

void OutputFolder::noteIncomplete(const std::string& path, int fd) const
{
    // The relative path with this folder's descriptor, and the absolute path, are both recorded.
    job_->incomplete.note(fd_, path, absolutePath(path), fd);
}

void OutputFolder::keepIncomplete(const std::string& path) const
{
    // The lookup is by absolute path, the same form note() recorded, so any folder of the job can
    // keep a file another one noted.
    job_->incomplete.keep(absolutePath(path));
}

IncompleteFiles& OutputFolder::incompleteFiles() const
{
    return job_->incomplete;
}

void OutputFile::commit()
{
    if (!close())
        VEK_THROW(WriteError);
}

void OutputFile::write(std::streambuf& from)
{
    bool ended = false;
    // ended stays false when to refused a byte; that is a WriteError, raised before commit. An
    // exception from from passes through uncommitted.
    copy(from, *this, &ended);
    if (!ended)
        VEK_THROW(WriteError);
    commit();
}

} // namespace Vek
