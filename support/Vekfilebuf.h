// File stream buffers over POSIX descriptors; output files are opened through the safe-output rules.
#pragma once

#include "Vekstreambuf.h"

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace Vek {

class OutputFolder;
class ReadAhead;

class basic_filebuf : public std::streambuf, public DirectSource {
public:
    static constexpr std::size_t kDefaultBufferSize = 65536;
    // Large writes go to the file in multiples of this.
    static constexpr std::size_t kPageSize = 4096;

    basic_filebuf();
    ~basic_filebuf() override;
    basic_filebuf(const basic_filebuf&) = delete;
    basic_filebuf& operator=(const basic_filebuf&) = delete;

    // Input-only modes open the path as given; any mode that writes goes through openOutputFile,
    // which refuses absolute paths, ".." and symbolic links and throws its error naming the path.
    // An input that cannot be opened gives null (errno set). Relative paths start from the
    // folder when one is given, else from the current directory (the user's paths, tests).
    basic_filebuf* open(const std::string& path, std::ios_base::openmode mode);
    basic_filebuf* open(const OutputFolder& folder, const std::string& path, std::ios_base::openmode mode);
    // Like open, but reading too goes through the output rules: for files the decoders keep in
    // the output directory themselves (a segment store), which data may have planted links in.
    basic_filebuf* openInOutput(const std::string& path, std::ios_base::openmode mode);
    basic_filebuf* openInOutput(const OutputFolder& folder, const std::string& path, std::ios_base::openmode mode);
    // Takes over a descriptor opened elsewhere, as open() leaves one. A new output file names its
    // folder and path there: left half-written by an error, it is noted as incomplete in the job
    // of that folder, and the writing observer hears of it.
    basic_filebuf* attach(int fd, std::ios_base::openmode mode, const OutputFolder* folder = nullptr,
                          const std::string& path = {});
    // Flushes and closes; null when the flush or the close failed.
    basic_filebuf* close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Reading: the buffered bytes are written to fd, then the system copies from the file.
    std::int64_t passTo(int fd, std::uint64_t n) override;
    // Sets the size of the buffer used from the next fill on.
    void setBufferSize(std::size_t size) { bufferSize_ = size ? size : 1; }
    // Reading goes ahead of the reader on a thread (ReadAhead), in pieces of the buffer's size,
    // from the next fill on; seeking, writing and passTo stop it, and the descriptor stands where
    // the reader's buffer ends, as without it.
    void setReadAhead(bool on) { readAhead_ = on; }

protected:
    int underflow() override;
    int overflow(int c) override;
    int sync() override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    basic_filebuf* openWith(const OutputFolder* folder, const std::string& path, std::ios_base::openmode mode,
                            bool inOutput);
    // Notes the file as incomplete in its folder's job.
    void noteIncomplete(int fd);
    bool flushPut();
    bool writeAll(const char* data, std::size_t size);
    void ensureBuffer();
    // Ends the reading ahead and puts the descriptor where the get area ends.
    bool stopReadAhead();

    int fd_ = -1;
    std::ios_base::openmode mode_{};
    std::size_t bufferSize_ = kDefaultBufferSize;
    std::unique_ptr<char[]> buffer_;
    std::size_t allocated_ = 0;
    bool readAhead_ = false;
    std::unique_ptr<ReadAhead> ahead_;
    // While reading ahead: the file's offset of the get area's end.
    std::uint64_t aheadEnd_ = 0;
    // copy_file_range refused these two files once: the usual reads from then on.
    bool noDirect_ = false;
    // A new output file (its folder, and its path there), until it is closed whole; the
    // exceptions in flight when it was opened.
    std::shared_ptr<const OutputFolder> folder_;
    std::string outputPath_;
    // The file written, as its opener named it: what a failed write reports.
    std::string name_;
    int exceptionsAtOpen_ = 0;
};

// Creates (or truncates) the output file at path in folder and copies everything from into it; a
// short write or a failed close raises "writeerror". The file is closed when this returns.
void writeFile(std::streambuf& from, const OutputFolder& folder, const std::string& path);
// Copies at most n bytes from from into to and returns how many (fewer only at the end of the
// input); where from reads a file straight through, the system copies file to file. A failed
// write raises "writeerror"; taken, when given, then holds the bytes taken from from, so that the
// caller can step over the rest.
std::uint64_t copyToFile(std::streambuf& from, basic_filebuf& to, std::uint64_t n, std::uint64_t* taken = nullptr);
// Replaces the content of a small output file (openOutputFile's rules, below base) with text,
// creating it when missing; a failed write raises "writeerror".
void rewriteOutputFile(int base, const std::string& path, std::string_view text);
inline void rewriteOutputFile(const std::string& path, std::string_view text)
{
    rewriteOutputFile(AT_FDCWD, path, text);
}

class basic_ifstream : public std::istream {
public:
    basic_ifstream() : std::istream(nullptr) { rdbuf(&buffer_); }
    explicit basic_ifstream(const std::string& path, std::ios_base::openmode mode = std::ios_base::in)
        : basic_ifstream()
    {
        open(path, mode);
    }
    void open(const std::string& path, std::ios_base::openmode mode = std::ios_base::in)
    {
        if (!buffer_.open(path, mode | std::ios_base::in))
            setstate(std::ios_base::failbit);
        else
            clear();
    }
    void close()
    {
        if (!buffer_.close())
            setstate(std::ios_base::failbit);
    }
    bool is_open() const { return buffer_.is_open(); }
    basic_filebuf* rdbuf() { return &buffer_; }

private:
    using std::istream::rdbuf;
    basic_filebuf buffer_;
};

class basic_ofstream : public std::ostream {
public:
    basic_ofstream() : std::ostream(nullptr) { rdbuf(&buffer_); }
    explicit basic_ofstream(const std::string& path,
                            std::ios_base::openmode mode = std::ios_base::out | std::ios_base::trunc)
        : basic_ofstream()
    {
        open(path, mode);
    }
    void open(const std::string& path, std::ios_base::openmode mode = std::ios_base::out | std::ios_base::trunc)
    {
        if (!buffer_.open(path, mode | std::ios_base::out))
            setstate(std::ios_base::failbit);
        else
            clear();
    }
    void open(const OutputFolder& folder, const std::string& path,
              std::ios_base::openmode mode = std::ios_base::out | std::ios_base::trunc)
    {
        if (!buffer_.open(folder, path, mode | std::ios_base::out))
            setstate(std::ios_base::failbit);
        else
            clear();
    }
    void close()
    {
        if (!buffer_.close())
            setstate(std::ios_base::failbit);
    }
    bool is_open() const { return buffer_.is_open(); }
    basic_filebuf* rdbuf() { return &buffer_; }

private:
    using std::ostream::rdbuf;
    basic_filebuf buffer_;
};

} // namespace Vek
