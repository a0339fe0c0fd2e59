// Writes a file from runs of data at given offsets, leaving the gaps between them as holes.
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>

namespace Vek {
class basic_filebuf;
}

// The file must be new (empty): the bytes never written read as zeros and, where the file system
// keeps holes, take no disk. Where it keeps none, the system writes the zeros itself.
class SparseFileWriter {
public:
    // path names the file in errors.
    SparseFileWriter(Vek::basic_filebuf& file, std::string path);

    // Copies length bytes from source to offset; false when source ends first (what came is kept).
    bool writeRun(std::streambuf& source, std::uint64_t offset, std::uint64_t length);
    // Gives the file its whole size: a file that ends in a hole gets its last bytes this way.
    void finish(std::uint64_t size);
    // The bytes taken from the sources so far, a run that failed to be written included.
    std::uint64_t taken() const { return taken_; }

private:
    Vek::basic_filebuf& file_;
    std::string path_;
    std::uint64_t taken_ = 0;
};
