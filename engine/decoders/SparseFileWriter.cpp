// Writes a file from runs of data at given offsets, leaving the gaps between them as holes.
#include "SparseFileWriter.h"

#include "VekError.h"
#include "Vekfilebuf.h"

#include <cerrno>
#include <unistd.h>

SparseFileWriter::SparseFileWriter(Vek::basic_filebuf& file, std::string path) : file_(file), path_(std::move(path))
{
}

bool SparseFileWriter::writeRun(std::streambuf& source, std::uint64_t offset, std::uint64_t length)
{
    // Seeking flushes what is buffered first; the gap behind is never written.
    if (file_.pubseekpos(static_cast<std::streamoff>(offset), std::ios_base::out) == std::streampos(-1)) {
        const int error = errno;
        VEK_THROW(Vek::OSError, error, path_);
    }
    std::uint64_t got = 0;
    try {
        Vek::copyToFile(source, file_, length, &got);
    } catch (const Vek::WriteError&) {
        taken_ += got;
        throw;
    }
    taken_ += got;
    return got == length;
}

void SparseFileWriter::finish(std::uint64_t size)
{
    if (file_.pubsync() != 0)
        VEK_THROW(Vek::WriteError);
    if (::ftruncate(file_.fd(), static_cast<off_t>(size)) != 0) {
        const int error = errno;
        VEK_THROW(Vek::OSError, error, path_);
    }
}
