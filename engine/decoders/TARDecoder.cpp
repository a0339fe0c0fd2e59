// Extracts a version 7 tar archive; also the extraction loop that USTARDecoder shares.
#include "TARDecoder.h"

#include "Veknullstreambuf.h"

#include "VekMacintoshFile.h"
#include "VekStreams.h"

#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekLimitCounterbuf.h"
#include "Vekfilebuf.h"
#include "Vekrewindstreambuf.h"
#include "Vekstreambuf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <sys/stat.h>

namespace {

using Traits = std::streambuf::traits_type;
using Access = Vek::StreambufAccess;

constexpr std::size_t kChecksumOffset = 148;
constexpr std::size_t kChecksumWidth = 8;
// Extended headers (pax records, GNU long names) beyond this many bytes are skipped, not held.
constexpr std::size_t kExtensionLimit = 1 << 20;
// Times further than this from 1970 (about 34,800 years) are damage; such a file keeps its time.
constexpr std::int64_t kTimeLimit = std::int64_t{1} << 40;
constexpr std::uint64_t kEndless = std::numeric_limits<std::uint64_t>::max();

// What lies at a path, seen without following a link.
enum class Entry { Nothing, Directory, Other };

Entry entryAt(const std::string& path)
{
    struct stat info {};
    if (::lstat(Vek::normalisePath(path).c_str(), &info) != 0)
        return Entry::Nothing;
    return S_ISDIR(info.st_mode) ? Entry::Directory : Entry::Other;
}

// A number field: octal text (leading blanks skipped, ending at the first other character), or
// GNU's base-256 when the first byte has its top bit set. The magnitude saturates.
struct Number {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

Number parseNumber(const char* field, std::size_t width)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(field[i]); };
    Number number;
    bool saturated = false;
    if (width > 0 && (byte(0) & 0x80)) {
        number.negative = (byte(0) & 0x40) != 0;
        for (std::size_t i = 0; i < width; ++i) {
            unsigned b = i == 0 ? byte(0) & 0x7Fu : byte(i);
            // Two's complement: the magnitude of a negative value is its inverse plus one.
            if (number.negative)
                b = ~b & (i == 0 ? 0x7Fu : 0xFFu);
            if (number.magnitude > (kEndless >> 8))
                saturated = true;
            else
                number.magnitude = number.magnitude << 8 | b;
        }
        if (number.negative && !saturated)
            ++number.magnitude;
    } else {
        std::size_t i = 0;
        while (i < width && (field[i] == ' ' || field[i] == '\t'))
            ++i;
        for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
            if (number.magnitude > (kEndless >> 3))
                saturated = true;
            else
                number.magnitude = number.magnitude << 3 | static_cast<unsigned>(field[i] - '0');
        }
    }
    if (saturated)
        number.magnitude = kEndless;
    return number;
}

// A size that cannot be (negative) is taken as endless: the member then runs to the end of the
// input, which ends the archive as truncated.
std::uint64_t toSize(const Number& number)
{
    return number.negative ? kEndless : number.magnitude;
}

std::int64_t toSeconds(const Number& number)
{
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto magnitude = static_cast<std::int64_t>(std::min(number.magnitude, kMax));
    return number.negative ? -magnitude : magnitude;
}

// A decimal pax value, saturating; a fraction (".123456789" of a time) is dropped.
Number parseDecimal(const std::string& text)
{
    Number number;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        number.negative = true;
        ++i;
    }
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        number.magnitude = number.magnitude > (kEndless - digit) / 10 ? kEndless : number.magnitude * 10 + digit;
    }
    return number;
}

// pax records: "LENGTH keyword=value\n", LENGTH counting the whole record. Damage ends the list.
void parseRecords(const std::string& data, std::map<std::string, std::string>& records)
{
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t length = 0;
        std::size_t i = pos;
        for (; i < data.size() && data[i] >= '0' && data[i] <= '9' && length <= data.size(); ++i)
            length = length * 10 + static_cast<std::size_t>(data[i] - '0');
        if (i == pos || i >= data.size() || data[i] != ' ' || length > data.size() - pos || length <= i - pos + 1)
            return;
        const std::size_t end = pos + length - 1;
        if (data[end] != '\n')
            return;
        const std::size_t equals = data.find('=', i + 1);
        if (equals == std::string::npos || equals > end)
            return;
        records[data.substr(i + 1, equals - i - 1)] = data.substr(equals + 1, end - equals - 1);
        pos = end + 1;
    }
}

bool isEndBlock(const char* block, std::size_t size)
{
    long sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += static_cast<signed char>(block[i]);
    return sum == 0;
}

// Drops up to n bytes of the input; returns how many there were.
std::uint64_t skip(std::streambuf& in, std::uint64_t n)
{
    std::uint64_t skipped = 0;
    while (skipped < n && !Traits::eq_int_type(in.sgetc(), Traits::eof())) {
        char* cur = Access::gcur(&in);
        char* end = Access::gend(&in);
        if (cur == end) {
            in.sbumpc();
            ++skipped;
            continue;
        }
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(n - skipped, end - cur));
        Access::setGet(&in, Access::gbegin(&in), cur + step, end);
        skipped += step;
    }
    return skipped;
}

std::uint64_t padding(std::uint64_t size)
{
    return (TARDecoder::kBlockSize - size % TARDecoder::kBlockSize) % TARDecoder::kBlockSize;
}

// The path that leads from directory "from" to "to", both relative to the same top.
std::string relativePath(const std::vector<std::string>& from, const std::vector<std::string>& to)
{
    const auto common =
        static_cast<std::size_t>(std::mismatch(from.begin(), from.end(), to.begin(), to.end()).first - from.begin());
    std::string path;
    for (std::size_t i = common; i < from.size(); ++i)
        path = Vek::joinPath(path, "..");
    for (std::size_t i = common; i < to.size(); ++i)
        path = Vek::joinPath(path, to[i]);
    return path.empty() ? std::string(1, '.') : path;
}

} // namespace

bool TARDecoder::readFirstBlock(Vek::rewindstreambuf& input, Block& block)
{
    input.rewind();
    if (input.sgetn(block.data(), kBlockSize) != static_cast<std::streamsize>(kBlockSize))
        return false;
    long signedSum = 0;
    unsigned long unsignedSum = 0;
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const bool inField = i >= kChecksumOffset && i < kChecksumOffset + kChecksumWidth;
        signedSum += inField ? ' ' : static_cast<signed char>(block[i]);
        unsignedSum += inField ? ' ' : static_cast<unsigned char>(block[i]);
    }
    const Number stored = parseNumber(block.data() + kChecksumOffset, kChecksumWidth);
    if (stored.negative)
        return false;
    return stored.magnitude == unsignedSum ||
           (signedSum >= 0 && stored.magnitude == static_cast<unsigned long>(signedSum));
}

bool TARDecoder::test(Vek::rewindstreambuf& input)
{
    Block block;
    return readFirstBlock(input, block);
}

std::string TARDecoder::textField(const Block& block, std::size_t offset, std::size_t width)
{
    const char* start = block.data() + offset;
    const auto* nul = static_cast<const char*>(std::memchr(start, '\0', width));
    return std::string(start, nul ? nul : start + width);
}

TARDecoder::Header TARDecoder::parseCommonFields(const Block& block)
{
    Header header;
    header.end = isEndBlock(block.data(), kBlockSize);
    if (header.end)
        return header;
    header.name = textField(block, 0, 100);
    // Mode, owner and group (offsets 100 to 123) are not applied.
    header.size = toSize(parseNumber(block.data() + 124, 12));
    header.modificationTime = toSeconds(parseNumber(block.data() + 136, 12));
    header.type = block[156];
    header.linkName = textField(block, 157, 100);
    return header;
}

TARDecoder::Header TARDecoder::parseHeader(const Block& block) const
{
    return parseCommonFields(block);
}

TARDecoder::OutputPath TARDecoder::outputPath(const std::string& stored, std::vector<std::string> base)
{
    OutputPath path;
    if (!stored.empty() && stored.front() == '/') {
        path.moved = true;
        base.clear();
    }
    path.components = std::move(base);
    std::size_t start = 0;
    while (start <= stored.size()) {
        std::size_t end = stored.find('/', start);
        if (end == std::string::npos)
            end = stored.size();
        const std::string part = stored.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // The top of the output directory is its own parent, as "/" is.
            if (path.components.empty())
                path.moved = true;
            else
                path.components.pop_back();
            continue;
        }
        path.components.push_back(Vek::sanitiseFileName(part));
    }
    return path;
}

std::string TARDecoder::joined(const std::vector<std::string>& components)
{
    std::string path;
    for (const std::string& component : components)
        path = Vek::joinPath(path, component);
    return path;
}

void TARDecoder::decode()
{
    Records globals;
    Records locals;
    std::string longName;
    std::string longLinkName;
    for (;;) {
        Block block;
        if (source->sgetn(block.data(), kBlockSize) != static_cast<std::streamsize>(kBlockSize))
            VEK_THROW(Vek::InternalError, "truncatedTARheadererror");
        const Header header = parseHeader(block);
        if (header.end) {
            finish();
            return;
        }
        // Extended headers describe the member after them; they are not members themselves.
        switch (header.type) {
        case 'x': // pax, for the next member
        case 'X': // Solaris' name for the same
            parseRecords(readData(header.size, kExtensionLimit), locals);
            continue;
        case 'g': // pax, for every later member
            parseRecords(readData(header.size, kExtensionLimit), globals);
            continue;
        case 'L': // GNU long name, NUL-terminated
            longName = readData(header.size, kExtensionLimit);
            longName.resize(std::strlen(longName.c_str()));
            continue;
        case 'K': // GNU long link name
            longLinkName = readData(header.size, kExtensionLimit);
            longLinkName.resize(std::strlen(longLinkName.c_str()));
            continue;
        default:
            break;
        }
        extract(applyExtensions(header, globals, locals, longName, longLinkName));
        locals.clear();
        longName.clear();
        longLinkName.clear();
    }
}

TARDecoder::Member TARDecoder::applyExtensions(const Header& header, const Records& globals, const Records& locals,
                                               const std::string& longName, const std::string& longLinkName)
{
    Member member{header.name, header.linkName, header.size, header.modificationTime, header.type, false};
    if (!longName.empty())
        member.name = longName;
    if (!longLinkName.empty())
        member.linkName = longLinkName;
    // A local record overrides a global one; an empty value cancels it.
    const auto value = [&](const std::string& key) -> const std::string* {
        const auto local = locals.find(key);
        if (local != locals.end())
            return local->second.empty() ? nullptr : &local->second;
        const auto global = globals.find(key);
        return global != globals.end() && !global->second.empty() ? &global->second : nullptr;
    };
    if (const std::string* path = value("path"))
        member.name = *path;
    if (const std::string* path = value("linkpath"))
        member.linkName = *path;
    if (const std::string* size = value("size"))
        member.size = toSize(parseDecimal(*size));
    if (const std::string* time = value("mtime"))
        member.modificationTime = toSeconds(parseDecimal(*time));
    member.sparse = value("GNU.sparse.major") || value("GNU.sparse.map") || value("GNU.sparse.size");
    return member;
}

void TARDecoder::extract(const Member& member)
{
    switch (member.type) {
    case '3': // character device
    case '4': // block device
    case '6': // FIFO
        warning(Vek::formatText("tarspecialwarning", {member.name}));
        return;
    case 'V': // the archive's volume label
        skipData(member.size);
        return;
    default:
        break;
    }
    // Sparse files store a map before their data, and continuations the end of a file begun on
    // another volume: written flat, either would give wrong bytes.
    if (member.type == 'S' || member.type == 'M' || member.sparse) {
        warning(Vek::formatText("tarunsupportedwarning", {member.name, std::string(1, member.type)}));
        skipData(member.size);
        return;
    }

    const OutputPath path = outputPath(member.name, {});
    const bool link = member.type == '1' || member.type == '2';
    const bool directory = member.type == '5' || member.type == 'D' || (!link && member.name.ends_with("/"));
    std::string relative = joined(path.components);
    if (relative.empty() && !directory)
        relative = Vek::sanitiseFileName("");
    if (path.moved)
        warning(Vek::formatText("tarpathmovedwarning", {member.name, relative}));

    if (link)
        extractLink(member, path);
    else if (directory)
        extractDirectory(member, relative);
    else
        extractFile(member, relative);
}

void TARDecoder::extractFile(const Member& member, const std::string& path)
{
    const Vek::PathParts parts = Vek::splitPath(path);
    if (!folder_.isOpen() || folder_.path() != parts.directory) {
        folder_.close();
        if (!makeParents(path, member.name)) {
            skipData(member.size);
            return;
        }
    }
    bool wroteFile = false;
    if (parts.name.starts_with("._")) {
        folder_.close();
        if (mergeCompanion(path, member.size, wroteFile)) {
            if (wroteFile) {
                setTime(path, member.modificationTime);
                reportFile(path, "", true);
            }
            skip(*source, padding(member.size));
            return;
        }
    }
    if (!folder_.isOpen())
        folder_.open(parts.directory);
    int fd = folder_.createFile(parts.name);
    if (fd < 0 && errno == EEXIST) {
        // Whatever is there goes first, as GNU tar does: a link in its place (planted or from the
        // archive) is never written through, and no earlier hard link shares the new file.
        Vek::deleteFile(path);
        fd = folder_.createFile(parts.name);
    }
    if (fd < 0) {
        const int error = errno;
        VEK_THROW(Vek::OSError, error, path);
    }
    {
        Vek::basic_filebuf out;
        out.attach(fd, std::ios_base::out | std::ios_base::binary);
        Vek::copyToFile(*source, out, member.size);
        if (out.pubsync() != 0)
            VEK_THROW(Vek::InternalError, "writeerror");
        setTime(fd, path, member.modificationTime);
        if (!out.close())
            VEK_THROW(Vek::InternalError, "writeerror");
    }
    reportFile(path, "", true);
    // After data cut short there is nothing left to skip; the next header read reports it.
    skip(*source, padding(member.size));
}

void TARDecoder::extractDirectory(const Member& member, const std::string& path)
{
    // GNU's dump directories carry a listing of names as data; other directories carry none.
    skipData(member.type == 'D' ? member.size : 0);
    folder_.close();
    if (path.empty() || !makeParents(path, member.name))
        return;
    if (entryAt(path) == Entry::Other)
        Vek::deleteFile(path);
    // Made and held open at once: the files that follow a directory member are mostly its own.
    folder_.open(path);
    directoryTimes_[path] = member.modificationTime;
}

void TARDecoder::extractLink(const Member& member, const OutputPath& path)
{
    folder_.close();
    std::vector<std::string> directory = path.components;
    std::string name = Vek::sanitiseFileName("");
    if (!directory.empty()) {
        name = directory.back();
        directory.pop_back();
    }
    const std::string linkPath = Vek::joinPath(joined(directory), name);
    const std::string linkFile = Vek::withSuffix(linkPath, ".lnk");
    if (!makeParents(linkFile, member.name))
        return;

    // A symbolic link's target is relative to its own directory, a hard link's to the top of the
    // archive. Either goes through the rules of member paths, so that no link points outside the
    // output directory; and a hard link becomes a symbolic one, so that it shares no file.
    const OutputPath target = outputPath(member.linkName, member.type == '2' ? directory : std::vector<std::string>{});
    if (target.moved)
        warning(Vek::formatText("tarpathmovedwarning", {member.linkName, joined(target.components)}));
    if (entryAt(linkFile) == Entry::Other)
        Vek::deleteFile(linkFile);
    Vek::createLink(relativePath(directory, target.components), linkPath);
    if (entryAt(linkFile) == Entry::Other)
        reportFile(linkFile, "link", true);
}

bool TARDecoder::makeParents(const std::string& path, const std::string& stored)
{
    const std::string parent = Vek::splitPath(path).directory;
    if (parent.empty())
        return true;
    // Each directory on the way must be a real one: a link there, planted or made by the archive,
    // could lead the member anywhere.
    for (std::size_t end = parent.find('/');; end = parent.find('/', end + 1)) {
        const std::string prefix = parent.substr(0, end);
        const Entry entry = entryAt(prefix);
        if (entry == Entry::Other) {
            warning(Vek::formatText("tarblockedpathwarning", {stored, prefix}));
            return false;
        }
        if (entry == Entry::Nothing || end == std::string::npos)
            break;
    }
    Vek::makeOutputDirectories(parent);
    return true;
}

bool TARDecoder::mergeCompanion(const std::string& path, std::uint64_t size, bool& wroteFile)
{
    const Vek::PathParts parts = Vek::splitPath(path);
    if (parts.name.size() <= 2 || parts.name.compare(0, 2, "._") != 0)
        return false;
    // Only data that starts with the AppleDouble magic is a companion; anything else named
    // "._" is an ordinary file, read again from its first byte.
    Vek::LimitCounterbuf data(source, size, 0);
    Vek::rewindstreambuf peek(&data);
    const bool companion = Vek::MacintoshFile::startsWithMagic(peek, Vek::MacintoshFile::kAppleDoubleMagic);
    peek.stopRecording();
    if (entryAt(path) != Entry::Nothing)
        Vek::deleteFile(path);
    if (companion) {
        Vek::MacintoshFile file;
        file.open(Vek::joinPath(parts.directory, parts.name.substr(2)));
        file.read(peek, Vek::MacintoshFile::Forks::Copy);
        file.ensureDataFile();
        file.save();
        Vek::basic_onullstream rest;
        Vek::copy(peek, *rest.rdbuf());
    } else {
        Vek::writeFile(peek, path);
        wroteFile = true;
    }
    return true;
}

std::string TARDecoder::readData(std::uint64_t size, std::size_t limit)
{
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit));
    std::string data(wanted, '\0');
    data.resize(static_cast<std::size_t>(source->sgetn(data.data(), static_cast<std::streamsize>(wanted))));
    if (data.size() == wanted && skip(*source, size - wanted) == size - wanted)
        skip(*source, padding(size));
    return data;
}

void TARDecoder::skipData(std::uint64_t size)
{
    if (skip(*source, size) == size)
        skip(*source, padding(size));
}

void TARDecoder::setTime(const std::string& path, std::int64_t seconds)
{
    if (seconds < -kTimeLimit || seconds > kTimeLimit)
        return;
    Vek::setModificationTime(path, Vek::Time::fromSeconds(seconds, Vek::Time::kUnixEpoch));
}

void TARDecoder::setTime(int fd, const std::string& path, std::int64_t seconds)
{
    if (seconds < -kTimeLimit || seconds > kTimeLimit)
        return;
    std::timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = Vek::Time::fromSeconds(seconds, Vek::Time::kUnixEpoch).toTimespec();
    if (::futimens(fd, times) != 0) {
        const int error = errno;
        VEK_THROW(Vek::WindowsError, error, path);
    }
}

void TARDecoder::finish()
{
    Block block{};
    const auto got = static_cast<std::size_t>(source->sgetn(block.data(), kBlockSize));
    // The input may end right after one end block; a second one, if any, must be empty too.
    if (got > 0 && !isEndBlock(block.data(), got))
        VEK_THROW(Vek::InternalError, "expectedendTARheadererror");
    // The zero blocks that fill the last record belong to the archive; whatever follows them is
    // the next object of the input.
    while (source->sgetc() == 0)
        source->sbumpc();
    for (const auto& [path, seconds] : directoryTimes_)
        setTime(path, seconds);
}
