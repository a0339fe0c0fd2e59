// Extracts a version 7 tar archive; also the extraction loop that USTARDecoder shares.
#include "TARDecoder.h"

#include "SparseFileWriter.h"
#include "TARNumber.h"
#include "TARSparseMap.h"

#include "Veknullstreambuf.h"

#include "VekMacintoshFile.h"
#include "VekStreams.h"

#include "VekCatalogue.h"
#include "VekArchiveWriter.h"
#include "VekDescriptor.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekIncompleteFiles.h"
#include "VekLimitCounterbuf.h"
#include "Vekfilebuf.h"
#include "Vekrewindstreambuf.h"
#include "Vekstreambuf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Traits = std::streambuf::traits_type;
using Access = Vek::StreambufAccess;

constexpr std::size_t kChecksumOffset = 148;
constexpr std::size_t kChecksumWidth = 8;
constexpr std::size_t kMagicOffset = 257;
// Extended headers (pax records, GNU long names) beyond this many bytes are skipped, not held.
constexpr std::size_t kExtensionLimit = 1 << 20;
// How far the recognition test looks for a good header past a damaged first one: 32 KiB.
constexpr std::size_t kLookaheadBlocks = 64;

// The values of GNU's pax 0.0 sparse records, kept in their order under a key that no record can
// have (a key ends at its first "="): a map of keys keeps only the last of each.
const std::string kSparsePairs = "=GNU.sparse.pairs";
// Old GNU headers carry this magic and version where ustar has "ustar\0" "00".
const char kGNUMagic[] = "ustar  ";

// pax records: "LENGTH keyword=value\n", LENGTH counting the whole record. Damage ends the list;
// false then.
bool parseRecords(const std::string& data, std::map<std::string, std::string>& records)
{
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t length = 0;
        std::size_t i = pos;
        for (; i < data.size() && data[i] >= '0' && data[i] <= '9' && length <= data.size(); ++i)
            length = length * 10 + static_cast<std::size_t>(data[i] - '0');
        if (i == pos || i >= data.size() || data[i] != ' ' || length > data.size() - pos || length <= i - pos + 1)
            return false;
        const std::size_t end = pos + length - 1;
        if (data[end] != '\n')
            return false;
        const std::size_t equals = data.find('=', i + 1);
        if (equals == std::string::npos || equals > end)
            return false;
        const std::string key = data.substr(i + 1, equals - i - 1);
        const std::string value = data.substr(equals + 1, end - equals - 1);
        if ((key == "GNU.sparse.offset" || key == "GNU.sparse.numbytes") &&
            records[kSparsePairs].size() < TARSparseMap::kTextLimit)
            records[kSparsePairs] += key[11] + value + ',';
        records[key] = value;
        pos = end + 1;
    }
    return true;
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

// The target of a symbolic link whose folder is depth folders below the top, as it is written:
// ".." that stay inside, then names made as member names are; empty when it is empty, absolute
// or would lead outside. A ".." after a name is refused: that name may be a link itself, and
// the system climbs from where the link leads, not from the folder the name suggests.
std::string linkTarget(const std::string& stored, std::size_t depth)
{
    if (stored.empty() || stored.front() == '/')
        return {};
    std::string target;
    bool named = false;
    for (std::size_t start = 0; start <= stored.size();) {
        const std::size_t end = std::min(stored.find('/', start), stored.size());
        const std::string part = stored.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (named || depth == 0)
                return {};
            --depth;
        } else {
            named = true;
        }
        if (!target.empty())
            target += '/';
        target += part == ".." ? part : Vek::sanitiseFileName(part);
    }
    return target.empty() ? std::string(1, '.') : target;
}

// The components of a relative output path.
// The checksum field holds octal digits ending at a NUL, a blank or the field's end.
bool checksumFieldIsNumber(const TARDecoder::Block& block)
{
    const char* const field = block.data() + kChecksumOffset;
    std::size_t at = 0;
    while (at < kChecksumWidth && field[at] == ' ')
        ++at;
    const std::size_t digits = at;
    while (at < kChecksumWidth && field[at] >= '0' && field[at] <= '7')
        ++at;
    return at != digits && (at == kChecksumWidth || field[at] == '\0' || field[at] == ' ');
}

} // namespace

bool TARDecoder::readFirstBlock(Vek::rewindstreambuf& input, Block& block)
{
    const auto full = [&](Block& into) {
        return input.sgetn(into.data(), kBlockSize) == static_cast<std::streamsize>(kBlockSize);
    };
    input.rewind();
    if (!full(block))
        return false;
    if (checksumMatches(block))
        return true;
    if (isEndBlock(block.data(), kBlockSize))
        return false;
    if (std::memcmp(block.data() + kMagicOffset, "ustar", 5) == 0)
        return true;
    // A version 7 header damaged elsewhere still holds a number as its checksum: without one,
    // the first block is no header, and a good one further on is data that holds an archive.
    if (!checksumFieldIsNumber(block))
        return false;
    for (std::size_t i = 1; i < kLookaheadBlocks; ++i) {
        if (!full(block))
            return false;
        if (checksumMatches(block))
            return true;
    }
    return false;
}

bool TARDecoder::checksumMatches(const Block& block)
{
    long signedSum = 0;
    unsigned long unsignedSum = 0;
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const bool inField = i >= kChecksumOffset && i < kChecksumOffset + kChecksumWidth;
        signedSum += inField ? ' ' : static_cast<signed char>(block[i]);
        unsignedSum += inField ? ' ' : static_cast<unsigned char>(block[i]);
    }
    // Like GNU tar, the field must hold octal digits ending at a NUL, a blank or the field's end:
    // otherwise binary data whose signed sum is 0 would pass as an archive with checksum 0.
    if (!checksumFieldIsNumber(block))
        return false;
    const TARNumber stored = TARNumber::parseField(block.data() + kChecksumOffset, kChecksumWidth);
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
    header.size = TARNumber::parseField(block.data() + 124, 12).size();
    header.modificationTime = TARNumber::parseField(block.data() + 136, 12).seconds();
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
    // Appended, not joined one by one: joining normalises the whole path each time, which a deep
    // member would pay for at every level.
    std::string path;
    for (const std::string& component : components) {
        if (!path.empty())
            path += '/';
        path += component;
    }
    return path;
}

void TARDecoder::decode()
{
    writer_ = std::make_unique<Vek::ArchiveWriter>(this->folder());
    Records globals;
    Records locals;
    std::string longName;
    std::string longLinkName;
    // A header failed its checksum: blocks are skipped until one passes.
    bool skipping = false;
    for (;;) {
        // The input ended inside a member's data: that member is kept and said incomplete, and
        // the archive ends with it.
        if (memberCut_) {
            finish(false);
            return;
        }
        Block block;
        const auto got = static_cast<std::size_t>(source->sgetn(block.data(), kBlockSize));
        // Like GNU tar and bsdtar, an archive may end right after a complete member without its
        // end blocks; not inside a member, nor between extended headers and their member.
        if (got == 0 && !cutShort_ && locals.empty() && longName.empty() && longLinkName.empty()) {
            finish(false);
            return;
        }
        if (got != kBlockSize || cutShort_) {
            // The members that came are in place: their links too.
            makeLinks();
            VEK_THROW(Vek::InternalError, "truncatedTARheadererror");
        }
        // Past a damaged header, as GNU tar does, every block is data of the lost member until one
        // passes as a header: the zero blocks of such data end nothing.
        const bool valid = checksumMatches(block);
        if (skipping && !valid)
            continue;
        const Header header = parseHeader(block);
        if (header.end) {
            finish(true);
            return;
        }
        skipping = !valid;
        if (skipping) {
            // Its extended headers described the member whose header is lost.
            warning(Vek::formatText("tarskippedwarning", {context.inputName}));
            locals.clear();
            longName.clear();
            longLinkName.clear();
            continue;
        }
        // Extended headers describe the member after them; they are not members themselves.
        switch (header.type) {
        case 'x': // pax, for the next member
        case 'X': // Solaris' name for the same
            if (!parseRecords(readData(header.size, kExtensionLimit), locals))
                warning(Vek::formatText("tarrecordswarning", {context.inputName}));
            continue;
        case 'g': // pax, for every later member
            if (!parseRecords(readData(header.size, kExtensionLimit), globals))
                warning(Vek::formatText("tarrecordswarning", {context.inputName}));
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
        Member member = applyExtensions(header, globals, locals, longName, longLinkName);
        if (member.type == 'S' && std::memcmp(block.data() + kMagicOffset, kGNUMagic, sizeof kGNUMagic) == 0)
            member.sparse = Sparse::OldGNU;
        extract(member, block);
        locals.clear();
        longName.clear();
        longLinkName.clear();
    }
}

TARDecoder::Member TARDecoder::applyExtensions(const Header& header, const Records& globals, const Records& locals,
                                               const std::string& longName, const std::string& longLinkName)
{
    Member member;
    member.name = header.name;
    member.linkName = header.linkName;
    member.size = header.size;
    member.modificationTime = header.modificationTime;
    member.type = header.type;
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
    if (const std::string* size = value("size")) {
        // A size that is no number leaves the header's own, which steps over the member's data.
        if (size->find_first_not_of("0123456789") == std::string::npos)
            member.size = TARNumber::parseDecimal(*size).size();
        else
            member.badSize = *size;
    }
    if (const std::string* time = value("mtime"))
        member.modificationTime = TARNumber::parseDecimal(*time).seconds();
    // GNU's sparse records describe this member only: global ones are not taken.
    const auto local = [&](const std::string& key) -> const std::string* {
        const auto found = locals.find(key);
        return found != locals.end() ? &found->second : nullptr;
    };
    const bool regular = header.type == '0' || header.type == '\0' || header.type == '7';
    const std::string* major = local("GNU.sparse.major");
    const std::string* minor = local("GNU.sparse.minor");
    if (!regular) {
        // Only a file's data can have holes.
    } else if (major || minor) {
        member.sparse = major && minor && *major == "1" && *minor == "0" ? Sparse::Data : Sparse::Unknown;
    } else if (local("GNU.sparse.map")) {
        member.sparse = Sparse::List;
    } else if (local(kSparsePairs) || local("GNU.sparse.size") || local("GNU.sparse.numblocks")) {
        member.sparse = Sparse::Pairs;
    }
    if (member.sparse == Sparse::None)
        return member;
    // The real name beats "path", whichever record came first.
    if (const std::string* name = local("GNU.sparse.name"); name && !name->empty())
        member.name = *name;
    const auto text = [&](const std::string& key) {
        const std::string* found = local(key);
        return found ? *found : std::string();
    };
    member.sparseMap = member.sparse == Sparse::List ? text("GNU.sparse.map") : text(kSparsePairs);
    member.realSize = text(member.sparse == Sparse::Data && local("GNU.sparse.realsize") ? "GNU.sparse.realsize"
                                                                                          : "GNU.sparse.size");
    member.runCount = text("GNU.sparse.numblocks");
    return member;
}

void TARDecoder::extract(const Member& member, const Block& block)
{
    if (!member.badSize.empty()) {
        warning(Vek::formatText("tarbadsizewarning", {member.name, member.badSize}));
        skipData(member.size);
        return;
    }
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
    // Continuations hold the end of a file begun on another volume, and star's sparse files
    // another map layout: written flat, either would give wrong bytes.
    if (member.type == 'M' || (member.type == 'S' && member.sparse != Sparse::OldGNU)) {
        warning(Vek::formatText("tarunsupportedwarning", {member.name, std::string(1, member.type)}));
        skipData(member.size);
        return;
    }
    TARSparseMap map;
    std::uint64_t mapSize = 0;
    if (member.sparse != Sparse::None && !readSparseMap(member, block, map, mapSize)) {
        // The archive goes on after the member's data, whatever its map held.
        warning(Vek::formatText("tarsparsewarning", {member.name}));
        skipData(member.size - mapSize, member.size);
        return;
    }

    const OutputPath path = outputPath(member.name, {});
    const bool link = member.type == '1' || member.type == '2';
    const bool directory = member.type == '5' || member.type == 'D' || (!link && member.name.ends_with("/"));
    std::vector<std::string> components = path.components;
    if (components.empty() && !directory)
        components.push_back(Vek::sanitiseFileName(""));
    if (path.moved)
        warning(Vek::formatText("tarpathmovedwarning", {member.name, joined(components)}));

    // A link carries no data of its own; what a writer put there anyway is stepped over, not read
    // as headers.
    if (link)
        skipData(member.size);
    if (member.type == '2')
        extractSymbolicLink(member, std::move(components));
    else if (member.type == '1')
        extractHardLink(member, std::move(components));
    else if (directory)
        extractDirectory(member, components);
    else
        extractFile(member, std::move(components), member.sparse != Sparse::None ? &map : nullptr, mapSize);
}

void TARDecoder::memberFailed(const std::string& name, const Vek::OSError& error, std::uint64_t skipSize,
                              std::uint64_t stored)
{
    if (Vek::ArchiveWriter::isDiskError(error.errorCode()))
        throw error;
    warning(Vek::formatText("tarmembererror", {name, error.key()}));
    skipData(skipSize, stored);
}

int TARDecoder::parentFolder(const std::vector<std::string>& components, const std::string& stored)
{
    std::size_t blocked = 0;
    const int folder = writer_->parentFolder(components, blocked);
    if (folder < 0)
        warnBlocked(stored, components, blocked);
    return folder;
}

void TARDecoder::warnBlocked(const std::string& stored, const std::vector<std::string>& components, std::size_t blocked)
{
    warning(Vek::formatText("tarblockedpathwarning",
                            {stored, joined({components.begin(), components.begin() + static_cast<std::ptrdiff_t>(blocked)})}));
}

bool TARDecoder::readSparseMap(const Member& member, const Block& block, TARSparseMap& map, std::uint64_t& mapSize)
{
    TARSparseMap::Status status = TARSparseMap::Status::Damaged;
    switch (member.sparse) {
    case Sparse::OldGNU:
        status = map.readOldGNU(block.data(), *source);
        break;
    case Sparse::Pairs:
        status = map.readPairs(member.sparseMap, member.realSize);
        break;
    case Sparse::List:
        status = map.readList(member.sparseMap, member.realSize);
        break;
    case Sparse::Data:
        status = map.readData(*source, member.size, member.realSize, mapSize);
        break;
    case Sparse::Unknown:
    case Sparse::None:
        break;
    }
    if (status == TARSparseMap::Status::Truncated)
        VEK_THROW(Vek::InternalError, "truncatedTARheadererror");
    if (status != TARSparseMap::Status::Valid || !map.fits(member.size - mapSize))
        return false;
    // The count GNU tar wrote beside a pax 0.x map must agree with it.
    if (!member.runCount.empty() && (member.sparse == Sparse::Pairs || member.sparse == Sparse::List)) {
        const TARNumber count = TARNumber::parseDecimal(member.runCount);
        if (count.negative || count.magnitude != map.runs().size())
            return false;
    }
    return true;
}

std::string TARDecoder::memberKey(const std::string& stored)
{
    // "./a", "/a" and "a" are one member: a link names its file in any of these forms.
    std::size_t start = 0;
    while (start < stored.size()) {
        if (stored[start] == '/')
            ++start;
        else if (stored.compare(start, 2, "./") == 0)
            start += 2;
        else
            break;
    }
    return stored.substr(start);
}

std::string TARDecoder::claimPath(const std::string& key, std::vector<std::string>& components)
{
    std::string path = joined(components);
    // A member stored again replaces the file it gave before.
    if (const auto again = pathOf_.find(key); again != pathOf_.end()) {
        path = again->second;
        components.back() = Vek::splitPath(path).name;
    }
    const auto made = madeFrom_.find(path);
    if (made != madeFrom_.end() && made->second != key) {
        path = this->folder().uniquePath(path);
        components.back() = Vek::splitPath(path).name;
    }
    madeFrom_[path] = key;
    pathOf_[key] = path;
    return path;
}

void TARDecoder::forgetPath(const std::string& path)
{
    const auto made = madeFrom_.find(path);
    if (made == madeFrom_.end())
        return;
    if (const auto of = pathOf_.find(made->second); of != pathOf_.end() && of->second == path)
        pathOf_.erase(of);
    madeFrom_.erase(made);
}

void TARDecoder::extractFile(const Member& member, std::vector<std::string> components, const TARSparseMap* map,
                             std::uint64_t mapSize)
{
    std::string path = joined(components);
    int fd = -1;
    int folder = -1;
    bool claimed = false;
    // Set when the way to the member is found blocked after what had its name was removed.
    std::size_t blocked = 0;
    try {
        folder = parentFolder(components, member.name);
        if (folder < 0) {
            skipData(member.size - mapSize, member.size);
            return;
        }
        path = claimPath(memberKey(member.name), components);
        claimed = true;
        const std::string& name = components.back();
        bool wroteFile = false;
        if (!map && name.starts_with("._") && mergeCompanion(folder, path, member.size, wroteFile)) {
            if (wroteFile) {
                if (Vek::ArchiveWriter::inTimeRange(member.modificationTime))
                    this->folder().setModificationTime(
                        path, Vek::Time::fromSeconds(member.modificationTime, Vek::Time::kUnixEpoch));
                if (!memberCut_)
                    reportFile(path, "", true);
            }
            skipPadding(member.size);
            return;
        }
        fd = writer_->createFile(components, path, folder, blocked);
    } catch (const Vek::OSError& error) {
        if (blocked > 0)
            warnBlocked(member.name, components, blocked);
        if (claimed)
            forgetPath(path);
        memberFailed(member.name, error, member.size - mapSize, member.size);
        return;
    }
    const std::uint64_t data = member.size - mapSize;
    std::uint64_t taken = 0;
    {
        Vek::basic_filebuf out;
        out.attach(fd, std::ios_base::out | std::ios_base::binary, &this->folder(), path);
        try {
            if (map) {
                SparseFileWriter writer(out, path);
                try {
                    for (const TARSparseMap::Run& run : map->runs()) {
                        if (!writer.writeRun(*source, run.offset, run.length)) {
                            cutShort_ = true;
                            break;
                        }
                    }
                    // A file cut short keeps the length of what arrived.
                    if (!cutShort_)
                        writer.finish(map->realSize());
                } catch (...) {
                    taken = writer.taken();
                    throw;
                }
                taken = writer.taken();
            } else {
                Vek::copyToFile(*source, out, data, &taken);
                cutShort_ = taken != data;
            }
            if (out.pubsync() != 0)
                VEK_THROW(Vek::WriteError);
            Vek::ArchiveWriter::setTime(out.fd(), path, member.modificationTime);
            if (!out.close())
                VEK_THROW(Vek::WriteError);
        } catch (const Vek::WriteError& error) {
            // A file over the size the system allows (EFBIG) or a length it refuses (EINVAL):
            // that member goes, the next ones come. A full or failing disk ends the archive.
            if (error.errorCode() != EFBIG && error.errorCode() != EINVAL)
                throw;
            out.close();
            abandonFile(member, folder, components.back(), path, error.errorCode(), data - taken);
            return;
        } catch (const Vek::OSError& error) {
            // An offset or a length the file system refuses (2^50 bytes on ext4): the member is
            // not placed, and the archive goes on after its data.
            out.close();
            Vek::ArchiveWriter::discard(folder, components.back());
            forgetPath(path);
            memberFailed(member.name, error, data - taken, member.size);
            return;
        }
    }
    if (cutShort_) {
        memberCutShort(path, taken, data);
        return;
    }
    reportFile(path, "", true);
    skipPadding(member.size);
}

void TARDecoder::abandonFile(const Member& member, int folder, const std::string& name, const std::string& path,
                             int error, std::uint64_t rest)
{
    Vek::ArchiveWriter::discard(folder, name);
    forgetPath(path);
    // Gone already: nothing is left for the job to remove should it end later.
    this->folder().incompleteFiles().keep(this->folder().absolutePath(path));
    Vek::clearWriteFailure();
    warning(Vek::formatText("tarmembererror", {member.name, Vek::systemErrorText(error)}));
    skipData(rest, member.size);
}

void TARDecoder::memberCutShort(const std::string& path, std::uint64_t got, std::uint64_t size)
{
    memberCut_ = true;
    warning(Vek::formatText("tarincompletewarning", {path, context.inputName, std::to_string(got), std::to_string(size)}));
}

void TARDecoder::extractDirectory(const Member& member, const std::vector<std::string>& components)
{
    // GNU's dump directories carry a listing of names as data; other directories carry none.
    skipData(member.type == 'D' ? member.size : 0);
    if (components.empty())
        return;
    try {
        std::size_t blocked = 0;
        if (!writer_->makeFolder(components, joined(components), member.modificationTime, blocked))
            warnBlocked(member.name, components, blocked);
    } catch (const Vek::OSError& error) {
        memberFailed(member.name, error, 0, 0);
    }
}

void TARDecoder::extractSymbolicLink(const Member& member, std::vector<std::string> components)
{
    // Resolved from the link's own folder, the target must stay inside the output directory.
    const std::string target = linkTarget(member.linkName, components.size() - 1);
    if (target.empty()) {
        warning(Vek::formatText("tarlinkoutsidewarning", {member.name, member.linkName}));
        return;
    }
    const std::string path = joined(components);
    try {
        const int folder = parentFolder(components, member.name);
        if (folder < 0)
            return;
        // What has the name now goes, as for a file (a folder stays): what has it at the end
        // came after the link, and keeps it.
        writer_->removeUnlessFolder(folder, components.back(), path);
        forgetPath(path);
    } catch (const Vek::OSError& error) {
        memberFailed(member.name, error, 0, 0);
        return;
    }
    // A link stored again replaces the one before.
    writer_->deferLink(path, {member.name, std::move(components), target, member.modificationTime});
}

void TARDecoder::makeLinks()
{
    writer_->makeLinks([this](const Vek::ArchiveWriter::Link& link, std::size_t blocked, const Vek::OSError* error) {
        if (blocked > 0)
            warnBlocked(link.stored, link.components, blocked);
        else if (error && error->errorCode() == EEXIST)
            // A later member took the name: the link is not followed, nor put elsewhere.
            warning(Vek::formatText("tarlinktakenwarning", {link.stored}));
        else if (error)
            memberFailed(link.stored, *error, 0, 0);
        else
            reportFile(joined(link.components), "link", true);
    });
}

void TARDecoder::extractHardLink(const Member& member, std::vector<std::string> components)
{
    // Only to a file this archive gave: a name on disk may be anything, a link outside included.
    const auto found = pathOf_.find(memberKey(member.linkName));
    if (found == pathOf_.end()) {
        warning(Vek::formatText("tarhardlinkwarning", {member.name, member.linkName}));
        return;
    }
    const std::string original = found->second;
    std::string path = joined(components);
    bool claimed = false;
    try {
        std::vector<std::string> from = Vek::ArchiveWriter::split(original);
        const std::string fromName = from.back();
        from.pop_back();
        // Held apart from the writer's folders, which the link's own folder moves.
        const Vek::Descriptor fromFolder(writer_->holdFolder(from));
        if (fromFolder.get() < 0 || !Vek::ArchiveWriter::isFile(fromFolder.get(), fromName)) {
            warning(Vek::formatText("tarhardlinkwarning", {member.name, member.linkName}));
            return;
        }
        int folder = parentFolder(components, member.name);
        if (folder < 0)
            return;
        path = claimPath(memberKey(member.name), components);
        claimed = true;
        if (path == original) {
            // A link to itself: the file is there already.
            reportFile(path, "", true);
            return;
        }
        const std::string& name = components.back();
        writer_->removeEntry(folder, name, path);
        folder = parentFolder(components, member.name);
        if (folder < 0) {
            forgetPath(path);
            return;
        }
        writer_->hardLink(fromFolder.get(), fromName, original, folder, name, path);
    } catch (const Vek::OSError& error) {
        if (claimed)
            forgetPath(path);
        memberFailed(member.name, error, 0, 0);
        return;
    }
    reportFile(path, "", true);
}

bool TARDecoder::mergeCompanion(int folder, const std::string& path, std::uint64_t size, bool& wroteFile)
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
    writer_->removeEntry(folder, parts.name, path);
    if (companion) {
        Vek::MacintoshFile file(context.folder);
        file.open(Vek::joinPath(parts.directory, parts.name.substr(2)));
        try {
            file.read(peek, Vek::MacintoshFile::Forks::Copy);
        } catch (const Vek::InternalError& error) {
            // A companion cut short by the end of the input gives nothing to merge.
            if (error.key() != "prematureeoferror" || data.readLimit() == 0)
                throw;
            cutShort_ = true;
            memberCutShort(path, size - data.readLimit(), size);
            return true;
        }
        file.ensureDataFile();
        file.save();
        Vek::basic_onullstream rest;
        Vek::copy(peek, *rest.rdbuf());
    } else {
        Vek::writeFile(peek, this->folder(), path);
        wroteFile = true;
    }
    if (data.readLimit() != 0) {
        cutShort_ = true;
        memberCutShort(path, size - data.readLimit(), size);
    }
    return true;
}

std::string TARDecoder::readData(std::uint64_t size, std::size_t limit)
{
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit));
    std::string data(wanted, '\0');
    data.resize(static_cast<std::size_t>(source->sgetn(data.data(), static_cast<std::streamsize>(wanted))));
    if (data.size() == wanted)
        skipData(size - wanted, size);
    else
        cutShort_ = true;
    return data;
}

void TARDecoder::skipData(std::uint64_t size)
{
    skipData(size, size);
}

void TARDecoder::skipData(std::uint64_t size, std::uint64_t stored)
{
    if (skip(*source, size) == size)
        skipPadding(stored);
    else
        cutShort_ = true;
}

void TARDecoder::skipPadding(std::uint64_t stored)
{
    // After data cut short there is nothing left to skip.
    if (!cutShort_ && skip(*source, padding(stored)) != padding(stored))
        cutShort_ = true;
}

void TARDecoder::finish(bool endBlock)
{
    // Links come last, as GNU tar makes them, so that no member is written through one; and
    // before the folders' times, which making them changes.
    makeLinks();
    if (endBlock) {
        Block block{};
        const auto got = static_cast<std::size_t>(source->sgetn(block.data(), kBlockSize));
        // The input may end right after one end block; a second one, if any, must be empty too.
        if (got > 0 && !isEndBlock(block.data(), got))
            VEK_THROW(Vek::InternalError, "expectedendTARheadererror");
        // The zero blocks that fill the last record belong to the archive; whatever follows
        // them is the next object of the input.
        while (source->sgetc() == 0)
            source->sbumpc();
    }
    writer_->applyFolderTimes();
}
