// Reads a version 7 tar archive: its headers and extended headers, member by member; also the
// loop that USTARDecoder shares. TARMembers places what it reads.
#include "TARDecoder.h"

#include "TARMembers.h"
#include "TARNumber.h"
#include "TARSparseMap.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekStreams.h"
#include "Vekrewindstreambuf.h"
#include "Vekstreambuf.h"

#include <algorithm>
#include <cstring>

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

TARDecoder::TARDecoder(Decoder& parent, std::streambuf* input, std::uint64_t size) : Decoder(parent, input, size) {}

TARDecoder::~TARDecoder() = default;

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

void TARDecoder::decode()
{
    members_ = std::make_unique<TARMembers>(*this);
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
            members_->makeLinks();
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
        members_->extract(member, block);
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
    members_->makeLinks();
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
    members_->finish();
}
