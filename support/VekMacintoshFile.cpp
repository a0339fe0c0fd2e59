// Vek::MacintoshFile: a data file with its Finder information and resource fork in a "._" companion.
#include "VekMacintoshFile.h"

#include "VekAppleDouble.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekLimitCounterbuf.h"
#include "VekOutputFolder.h"
#include "VekStreams.h"
#include "Vekbstreambuf.h"
#include "Vekfilebuf.h"
#include "Veknullstreambuf.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <utility>

namespace Vek {

namespace {

// Names and comments are short on the Macintosh; longer entries are kept only this far, so
// that a damaged length cannot make us hold gigabytes.
constexpr std::uint32_t kNameKeep = 255;
constexpr std::uint32_t kCommentKeep = 200;
// The dates entry marks an unknown date with this value.
constexpr std::uint32_t kUnknownDate = 0x80000000;
// Dates entries count seconds from 1 January 2000, UTC.
constexpr std::int32_t kDatesEpoch = 2000;
// Output names end at 80 characters.
constexpr std::size_t kNameLimit = 80;
// Real files hold a handful of entries (ids 1 to 15); a header that declares more than this
// is damage or an attack on the reader.
constexpr std::uint16_t kEntryLimit = 4096;

// Reads and drops n bytes; returns how many there were.
std::uint64_t skip(std::streambuf& from, std::uint64_t n)
{
    if (n == 0)
        return 0;
    LimitCounterbuf limited(&from, n, 0);
    basic_nullstreambuf sink;
    copy(limited, sink);
    return limited.readCount();
}

void skipExactly(std::streambuf& from, std::uint64_t n)
{
    if (skip(from, n) != n)
        VEK_THROW(InternalError, "prematureeoferror");
}

// Keeps the first keep bytes of an entry and reads past the rest.
std::string readKept(std::streambuf& from, std::uint32_t length, std::uint32_t keep)
{
    bstreambuf in(&from);
    std::string text = in.readString(std::min(length, keep));
    skipExactly(from, length - text.size());
    return text;
}

void writeAll(std::streambuf& to, const std::string& bytes)
{
    const auto size = static_cast<std::streamsize>(bytes.size());
    if (to.sputn(bytes.data(), size) != size)
        VEK_THROW(WriteError);
}

void seekTo(std::streambuf& file, std::uint64_t offset)
{
    if (file.pubseekpos(static_cast<std::streamoff>(offset)) == std::streampos(std::streamoff(-1)))
        VEK_THROW(WriteError);
}

void closeOrThrow(basic_filebuf& file)
{
    if (!file.close())
        VEK_THROW(WriteError);
}

// Every file here lies in the output directory: opened under its rules, links refused.
void openOrThrow(const OutputFolder* folder, basic_filebuf& file, const std::string& path, std::ios_base::openmode mode)
{
    if (!(folder ? file.openInOutput(*folder, path, mode | std::ios_base::binary)
                 : file.openInOutput(path, mode | std::ios_base::binary)))
        VEK_THROW(OSError, errno, path);
}

} // namespace

void MacintoshFile::open(const std::string& path)
{
    *this = MacintoshFile(folder_);
    setPath(path);
    if (exists(base(), path_)) {
        creationDate_ = creationTime(base(), path_);
        modificationDate_ = modificationTime(base(), path_);
        creationDateKnown_ = modificationDateKnown_ = true;
        dataLength_ = fileSize(base(), path_);
    }
    const std::string companion = companionPath(path_);
    if (!exists(base(), companion))
        return;
    try {
        basic_filebuf in;
        openOrThrow(folder_.get(), in, companion, std::ios_base::in);
        if (bstreambuf(&in).read32() != kAppleDoubleMagic)
            return;
        seekTo(in, 0);
        read(in, Forks::Skip);
    } catch (const InternalError&) {
        // A damaged or unreachable companion tells nothing; saving writes a sound one.
    }
}

void MacintoshFile::openReserved(const std::string& path)
{
    *this = MacintoshFile(folder_);
    setPath(path);
}

std::string MacintoshFile::companionPath(const std::string& path)
{
    const PathParts parts = splitPath(path);
    return joinPath(parts.directory, "._" + parts.name);
}

int MacintoshFile::base() const
{
    return folder_ ? folder_->fd() : AT_FDCWD;
}

std::string MacintoshFile::uniquePath(const std::string& path, const OutputFolder* folder)
{
    const int base = folder ? folder->fd() : AT_FDCWD;
    std::string candidate = folder ? folder->uniquePath(path) : Vek::uniquePath(path);
    if (!exists(base, companionPath(candidate)))
        return candidate;
    const PathParts parts = splitPath(path);
    const NameParts name = splitExtension(parts.name);
    for (int n = 1; n < 1000; ++n) {
        const std::string suffix = "-" + std::to_string(n) + (name.extension.empty() ? "" : "." + name.extension);
        const std::string stem = name.stem.substr(0, kNameLimit > suffix.size() ? kNameLimit - suffix.size() : 0);
        candidate = joinPath(parts.directory, stem + suffix);
        if (!exists(base, candidate) && !exists(base, companionPath(candidate)))
            break;
    }
    return candidate;
}

std::string MacintoshFile::reserveUniquePath(const std::string& path, const OutputFolder* folder)
{
    // Past the last number uniquePath gives its last name again, taken: an error then.
    return reserveFreePath(folder ? folder->fd() : AT_FDCWD, [&] { return uniquePath(path, folder); });
}

void MacintoshFile::setComment(std::string comment)
{
    comment_ = std::move(comment);
    commentChanged_ = true;
}

void MacintoshFile::setCreationDate(const Time& date)
{
    creationDate_ = date;
    creationDateKnown_ = true;
    metadataChanged_ = true;
}

void MacintoshFile::setModificationDate(const Time& date)
{
    modificationDate_ = date;
    modificationDateKnown_ = true;
    metadataChanged_ = true;
}

void MacintoshFile::setFinderInfo(const FinderInfo& info)
{
    finderInfo_ = info;
    metadataChanged_ = true;
}

void MacintoshFile::setPath(const std::string& path)
{
    path_ = path;
    name_ = splitPath(path).name;
}

void MacintoshFile::writeDataFork(std::streambuf& from, std::uint64_t length)
{
    basic_filebuf out;
    openOrThrow(folder_.get(), out, path_, std::ios_base::out | std::ios_base::trunc);
    dataLength_ = copyToFile(from, out, length);
    closeOrThrow(out);
    if (dataLength_ < length)
        VEK_THROW(InternalError, "prematureeoferror");
}

void MacintoshFile::writeResourceFork(std::streambuf& from, std::uint64_t length)
{
    // The descriptor holds 32 bits, and every format declares its forks in 32 bits.
    length = std::min<std::uint64_t>(length, std::numeric_limits<std::uint32_t>::max());
    basic_filebuf out;
    openOrThrow(folder_.get(), out, companionPath(path_), std::ios_base::out | std::ios_base::trunc);
    writeCompanionInto(out, &from, length);
    closeOrThrow(out);
    if (resourceLength_ < length)
        VEK_THROW(InternalError, "prematureeoferror");
}

void MacintoshFile::writeCompanionInto(basic_filebuf& out, std::streambuf* resource, std::uint64_t length)
{
    writeAll(out, AppleDouble::companionHeader(static_cast<std::uint32_t>(length)) + finderInfoBytes());
    resourceLength_ = length ? copyToFile(*resource, out, length) : 0;
    if (resourceLength_ < length) {
        // The companion declares what it holds, so that its readers do not run off its end.
        std::string declared;
        AppleDouble::put32(declared, static_cast<std::uint32_t>(resourceLength_));
        seekTo(out, AppleDouble::kResourceLengthOffset);
        writeAll(out, declared);
    }
}

void MacintoshFile::ensureDataFile()
{
    if (!exists(base(), path_))
        ::close(openOutputFile(base(), path_, O_WRONLY | O_CREAT));
}

void MacintoshFile::read(std::streambuf& from, Forks forks, const Namer& namer)
{
    bstreambuf in(&from);
    // The magic decided the format before this point, and every version reads alike.
    in.read32();
    in.read32();
    skipExactly(from, 16);
    const std::uint16_t count = in.read16();
    if (count > kEntryLimit)
        VEK_THROW(InternalError, "appleentrycounterror", std::to_string(count));
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        Entry entry{};
        entry.id = in.read32();
        entry.offset = in.read32();
        entry.length = in.read32();
        entries.push_back(entry);
    }
    // The input is read once, front to back: entries are visited in the order they lie in.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.offset < b.offset; });

    std::size_t end = entries.size();
    if (forks == Forks::Skip) {
        for (const Entry& entry : entries) {
            if (entry.id == AppleDouble::kResourceFork)
                resourceLength_ = entry.length;
        }
        // Nothing after the last entry of metadata is needed: the forks are not read.
        const auto isMetadata = [](const Entry& e) {
            return e.id == AppleDouble::kRealName || e.id == AppleDouble::kComment || e.id == AppleDouble::kDates || e.id == AppleDouble::kFinderInfo;
        };
        end = static_cast<std::size_t>(entries.rend() - std::find_if(entries.rbegin(), entries.rend(), isMetadata));
    }

    std::uint64_t position = AppleDouble::kHeaderSize + AppleDouble::kDescriptorSize * count;
    // A file has one fork of each kind: a repeated fork entry is read past, so that thousands of
    // them cannot make us write a file anew thousands of times.
    bool forkRead[2] = {false, false};
    for (std::size_t i = 0; i < end; ++i) {
        const Entry& entry = entries[i];
        if (entry.length == 0)
            continue;
        if (entry.offset < position)
            VEK_THROW(InternalError, "appleentryoverlaperror", std::to_string(entry.id));
        if (skip(from, entry.offset - position) != entry.offset - position)
            VEK_THROW(InternalError, "appleentrypastenderror", std::to_string(entry.id));
        const bool repeated =
            (entry.id == AppleDouble::kDataFork || entry.id == AppleDouble::kResourceFork) && std::exchange(forkRead[entry.id - 1], true);
        readEntry(from, entry, repeated ? Forks::Skip : forks, namer);
        position = std::uint64_t{entry.offset} + entry.length;
    }

    if (forks == Forks::Skip || !namer)
        return;
    if (path_.empty()) {
        choosePath(namer);
    } else if (namedBeforeRealName_ && !realName_.empty() && sanitiseFileName(realName_) != name_) {
        // A fork came before the name: it was written under a stand-in name until now.
        moveTo(namer(realName_));
    }
}

void MacintoshFile::readEntry(std::streambuf& from, const Entry& entry, Forks forks, const Namer& namer)
{
    switch (entry.id) {
    case AppleDouble::kDataFork:
    case AppleDouble::kResourceFork:
        if (forks == Forks::Skip) {
            skipExactly(from, entry.length);
            return;
        }
        choosePath(namer);
        if (entry.id == AppleDouble::kDataFork)
            writeDataFork(from, entry.length);
        else
            writeResourceFork(from, entry.length);
        return;
    case AppleDouble::kRealName:
        realName_ = readKept(from, entry.length, kNameKeep);
        return;
    case AppleDouble::kComment:
        setComment(readKept(from, entry.length, kCommentKeep));
        return;
    case AppleDouble::kDates:
        readDates(from, entry.length);
        return;
    case AppleDouble::kFinderInfo:
        readFinderInfo(from, entry.length);
        return;
    default:
        skipExactly(from, entry.length);
        return;
    }
}

void MacintoshFile::readDates(std::streambuf& from, std::uint32_t length)
{
    const std::string bytes = readKept(from, length, 8);
    const auto date = [&](std::size_t at) {
        return Time::fromSeconds(static_cast<std::int32_t>(AppleDouble::get(bytes, at, 4)), kDatesEpoch);
    };
    if (bytes.size() >= 4 && AppleDouble::get(bytes, 0, 4) != kUnknownDate)
        setCreationDate(date(0));
    if (bytes.size() >= 8 && AppleDouble::get(bytes, 4, 4) != kUnknownDate)
        setModificationDate(date(4));
    metadataChanged_ = true;
}

void MacintoshFile::readFinderInfo(std::streambuf& from, std::uint32_t length)
{
    AppleDouble::readFinderInfo(readKept(from, length, AppleDouble::kFinderSize), finderInfo_, extendedFinderInfo_);
    metadataChanged_ = true;
}

std::string MacintoshFile::finderInfoBytes() const
{
    return AppleDouble::finderInfoBytes(finderInfo_, extendedFinderInfo_);
}

void MacintoshFile::choosePath(const Namer& namer)
{
    if (!path_.empty())
        return;
    assert(namer && "a file without a path needs a namer");
    setPath(namer(realName_));
    namedBeforeRealName_ = realName_.empty();
}

void MacintoshFile::moveTo(const std::string& path)
{
    const std::string companion = companionPath(path_);
    if (exists(base(), path_)) {
        // A namer that reserves its names left an empty file there, to be replaced.
        if (exists(base(), path) && fileSize(base(), path) == 0)
            deleteFile(base(), path);
        rename(base(), path_, path);
    }
    if (exists(base(), companion))
        rename(base(), companion, companionPath(path));
    setPath(path);
}

void MacintoshFile::save()
{
    if (!metadataChanged_ && !commentChanged_)
        return;
    if (exists(base(), companionPath(path_)))
        updateCompanion();
    else
        writeCompanion();
    if (creationDateKnown_)
        setCreationTime(path_, creationDate_);
    if (modificationDateKnown_)
        setModificationTime(base(), path_, modificationDate_);
    metadataChanged_ = commentChanged_ = false;
}

void MacintoshFile::writeCompanion()
{
    basic_filebuf out;
    openOrThrow(folder_.get(), out, companionPath(path_), std::ios_base::out | std::ios_base::trunc);
    writeCompanionInto(out, nullptr, 0);
    closeOrThrow(out);
}

void MacintoshFile::updateCompanion()
{
    basic_filebuf file;
    openOrThrow(folder_.get(), file, companionPath(path_), std::ios_base::in | std::ios_base::out);
    std::vector<Entry> entries;
    bool readable = true;
    try {
        bstreambuf in(&file);
        readable = in.read32() == kAppleDoubleMagic;
        in.read32();
        skipExactly(file, 16);
        const std::uint16_t count = in.read16();
        entries.reserve(count);
        for (std::uint16_t i = 0; readable && i < count; ++i) {
            Entry entry{};
            entry.id = in.read32();
            entry.offset = in.read32();
            entry.length = in.read32();
            entries.push_back(entry);
        }
    } catch (const InternalError&) {
        readable = false;
    }
    if (!readable) {
        // Not a companion that can be read: it is replaced.
        file.close();
        writeCompanion();
        return;
    }

    auto finder = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.id == AppleDouble::kFinderInfo; });
    if (finder == entries.end()) {
        // A Finder entry is added only where a companion written here has it, and where
        // nothing else lies.
        const bool free = entries.size() < 2 && std::none_of(entries.begin(), entries.end(), [](const Entry& e) {
                              return e.length != 0 && e.offset < AppleDouble::kResourceOffset &&
                                     std::uint64_t{e.offset} + e.length > AppleDouble::kFinderOffset;
                          });
        if (!free) {
            file.close();
            rebuildCompanion(entries);
            return;
        }
        entries.push_back({AppleDouble::kFinderInfo, AppleDouble::kFinderOffset, AppleDouble::kFinderSize});
        finder = entries.end() - 1;
    }
    std::string header;
    AppleDouble::put32(header, kAppleDoubleMagic);
    AppleDouble::put32(header, kVersion);
    seekTo(file, 0);
    writeAll(file, header);
    header.clear();
    AppleDouble::put16(header, static_cast<std::uint16_t>(entries.size()));
    for (const Entry& entry : entries) {
        AppleDouble::put32(header, entry.id);
        AppleDouble::put32(header, entry.offset);
        AppleDouble::put32(header, entry.length);
    }
    // Zero bytes up to a Finder entry at 50, as in a companion written from scratch.
    const std::uint64_t headerEnd = AppleDouble::kCountOffset + header.size();
    if (headerEnd < AppleDouble::kFinderOffset && finder->offset == AppleDouble::kFinderOffset)
        header.append(AppleDouble::kFinderOffset - headerEnd, '\0');
    seekTo(file, AppleDouble::kCountOffset);
    writeAll(file, header);
    seekTo(file, finder->offset);
    writeAll(file, finderInfoBytes().substr(0, std::min(finder->length, AppleDouble::kFinderSize)));
    closeOrThrow(file);
}

void MacintoshFile::rebuildCompanion(const std::vector<Entry>& entries)
{
    const std::string companion = companionPath(path_);
    const std::string fresh = Vek::uniquePath(base(), companion + "-new");
    const auto resource =
        std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.id == AppleDouble::kResourceFork; });
    {
        basic_filebuf old;
        openOrThrow(folder_.get(), old, companion, std::ios_base::in);
        basic_filebuf out;
        openOrThrow(folder_.get(), out, fresh, std::ios_base::out | std::ios_base::trunc);
        const std::uint32_t length = resource == entries.end() ? 0 : resource->length;
        if (length)
            seekTo(old, resource->offset);
        writeCompanionInto(out, &old, length);
        closeOrThrow(out);
    }
    deleteFile(base(), companion);
    rename(base(), fresh, companion);
}

bool MacintoshFile::startsWithMagic(std::streambuf& in, std::uint32_t magic)
{
    unsigned char bytes[4] = {};
    if (in.sgetn(reinterpret_cast<char*>(bytes), 4) != 4)
        return false;
    return (std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3]) ==
           magic;
}

} // namespace Vek
