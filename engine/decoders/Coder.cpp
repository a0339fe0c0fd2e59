// The base of every decoder.
#include "Coder.h"

#include "VekError.h"
#include "VekFileSystem.h"

#include <cerrno>
#include <sys/stat.h>

std::string Coder::Interface::fileDecodedIn(const Vek::OutputFolder&, const std::string& path,
                                            const std::string& contentType, bool open)
{
    return fileDecoded(path, contentType, open);
}

std::string Coder::Interface::fileDecoded(const std::string& path, const std::string&, bool)
{
    return path;
}

void Coder::Interface::progress(double) {}

void Coder::Interface::warning(const std::string&) {}

void Coder::Interface::partStored(const StoredPart&) {}

Coder::Coder(const std::string& path, std::ios_base::openmode mode)
{
    openInput(path, mode);
}

Coder::Coder(Coder& parent, const std::string& path, std::ios_base::openmode mode) : interface(parent.interface)
{
    openInput(path, mode);
}

Coder::Coder(Coder& parent, std::streambuf* buffer, std::uint64_t size) : interface(parent.interface)
{
    if (!buffer)
        VEK_THROW(Vek::InternalError, "nullbuffer");
    source = buffer;
    this->size = size;
    attachProgress();
}

Coder::~Coder()
{
    Coder::close();
}

std::string Coder::fileDecoded(const Vek::OutputFolder& folder, const std::string& path, const std::string& contentType,
                               bool open)
{
    return interface ? interface->fileDecodedIn(folder, path, contentType, open) : path;
}

void Coder::warning(const std::string& text)
{
    if (interface)
        interface->warning(text);
}

void Coder::close()
{
    progressBuffer.reset();
    fileBuffer.reset();
}

void Coder::openInput(const std::string& path, std::ios_base::openmode mode)
{
    if (!source && !path.empty()) {
        auto file = std::make_unique<Vek::basic_filebuf>();
        file->setBufferSize(kInputBufferSize);
        // An input that cannot be opened is an error naming it, not an empty input.
        if (!file->open(path, mode | std::ios_base::binary))
            VEK_THROW(Vek::OSError, errno, path);
        size = Vek::fileSize(path);
        struct stat status{};
        unsized = ::fstat(file->fd(), &status) == 0 && !S_ISREG(status.st_mode);
        // A large file is copied out of the page cache on the other core while this one decodes;
        // for small ones starting the thread would cost more than it saves.
        if (!unsized && static_cast<std::uint64_t>(status.st_size) >= kReadAheadSize)
            file->setReadAhead(true);
        fileBuffer = std::move(file);
        source = fileBuffer.get();
    }
    attachProgress();
}

void Coder::attachProgress()
{
    if (!interface || progressBuffer || (size == 0 && !unsized))
        return;
    // An unsized input hands out what each read gave, at most this much between reports.
    constexpr std::uint64_t kUnsizedChunk = 65536;
    const std::uint64_t chunk = unsized ? kUnsizedChunk : std::max<std::uint64_t>(size / 100, 4096);
    progressBuffer = std::make_unique<Progressbuf<Interface>>(source, interface, size, chunk);
    source = progressBuffer.get();
}
