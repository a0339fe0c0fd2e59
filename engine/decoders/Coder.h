// The base of every decoder: its input, its progress reporting and the report of finished files.
#pragma once

#include "Progressbuf.h"
#include "Vekfilebuf.h"

#include <cstdint>
#include <ios>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vek {
class OutputFolder;
}

class Coder {
public:
    // What a driver supplies to learn of progress and finished files; cancels by throwing
    // CancelError from progress.
    class Interface {
    public:
        virtual ~Interface() = default;
        // A finished file at path below folder, where the decoder wrote it. May rename the file;
        // returns the path under which it now exists. Passed on to fileDecoded unless replaced.
        virtual std::string fileDecodedIn(const Vek::OutputFolder& folder, const std::string& path,
                                          const std::string& contentType, bool open);
        // The same for a listener that needs no folder: the path is relative to the decoder's.
        virtual std::string fileDecoded(const std::string& path, const std::string& contentType, bool open);
        virtual void progress(double percent);
        // Damage that still gave a file (a checksum mismatch): a line for the log.
        virtual void warning(const std::string& text);
        // Part numbers as ranges, first and last.
        using PartRanges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
        // What one input put into a split post's store, and what the store still lacks.
        struct StoredPart {
            // The joined file's name, and the store folder's absolute path.
            std::string post;
            std::string store;
            PartRanges parts;
            // 0 while the total is not known.
            std::uint32_t total = 0;
            // The numbers not stored yet (below the total, or below the highest one stored while
            // the total is unknown): the first ranges of them, and how many there are in all.
            PartRanges missing;
            std::uint32_t missingCount = 0;
            // These parts completed the post, which is joined.
            bool completed = false;
        };
        // Parts of a split post were stored, to be joined when the others come.
        virtual void partStored(const StoredPart& stored);
    };

    // Every input file is read through a buffer of this size.
    static constexpr std::size_t kInputBufferSize = 100000;
    // Input files of this size and more are read ahead on a thread.
    static constexpr std::uint64_t kReadAheadSize = 4 << 20;

    Coder(const std::string& path, std::ios_base::openmode mode);
    Coder(Coder& parent, const std::string& path, std::ios_base::openmode mode);
    Coder(Coder& parent, std::streambuf* buffer, std::uint64_t size);
    Coder(const Coder&) = delete;
    Coder& operator=(const Coder&) = delete;
    virtual ~Coder();

    // Reports a finished output file at path below folder; returns its final path.
    virtual std::string fileDecoded(const Vek::OutputFolder& folder, const std::string& path,
                                    const std::string& contentType, bool open);
    // Releases the progress filter and the input file.
    virtual void close();

    // Passes a warning to the interface, when there is one.
    void warning(const std::string& text);

    void openInput(const std::string& path, std::ios_base::openmode mode);
    // Reads through a Progressbuf from now on, when there is an interface and a size.
    void attachProgress();

    Interface* interface = nullptr;
    std::streambuf* source = nullptr;
    // Bytes in the input; 0 means unknown and no progress.
    std::uint64_t size = 0;
    // The input opened from a path is a pipe, a terminal or the like: its size is unknown, but
    // it reports progress (0%) at every read, which is where a cancel takes effect.
    bool unsized = false;
    std::unique_ptr<Progressbuf<Interface>> progressBuffer;
    std::unique_ptr<Vek::basic_filebuf> fileBuffer;
};
