// The map of a GNU sparse TAR member, in each of the four layouts GNU tar has written.
#include "TARSparseMap.h"

#include "TARNumber.h"

#include <algorithm>
#include <limits>

namespace {

using Traits = std::streambuf::traits_type;

// Old GNU: where the runs and the flags lie in the header block and in an extension block.
constexpr std::size_t kHeaderRuns = 386;
// The header holds four slots from kHeaderRuns on, and an extension block holds 21 from its start.
// Each slot is two 12-byte octal numbers, offset then length, so 24 bytes.
constexpr std::size_t kHeaderRunCount = 4;
constexpr std::size_t kHeaderExtended = 482;
constexpr std::size_t kHeaderRealSize = 483;
constexpr std::size_t kExtensionRunCount = 21;
constexpr std::size_t kExtensionExtended = 504;
constexpr std::size_t kRunWidth = 24;
constexpr std::size_t kNumberWidth = 12;

constexpr auto kOffsetMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// A plain decimal number that a file offset can hold; false for anything else.
bool decimal(const std::string& text, std::uint64_t& value)
{
    // Up to 19 digits cannot overflow the uint64 loop (at most 9999999999999999999), and the int64
    // bound is checked after it. value may be partly written when false is returned.
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= kOffsetMax;
}

} // namespace

bool TARSparseMap::setRealSize(const std::string& text)
{
    return decimal(text, realSize_);
}

bool TARSparseMap::addDecimal(const std::string& offset, const std::string& length)
{
    Run run;
    // The limit is checked first; on any failure runs_ is left unchanged.
    if (runs_.size() >= kRunLimit || !decimal(offset, run.offset) || !decimal(length, run.length))
        return false;
    runs_.push_back(run);
    return true;
}

TARSparseMap::Status TARSparseMap::readOldGNU(const char* header, std::streambuf& source)
{
    // Shared with readSlots: once set, no further slot is stored, but extension blocks are still
    // read.
    bool damaged = false;
    // Slots are read up to the first empty one; a slot holds an offset and a length.
    const auto readSlots = [&](const char* slots, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const char* slot = slots + i * kRunWidth;
            // A slot whose first byte is NUL ends the slots of this block only; later extension
            // blocks are still read.
            if (slot[0] == '\0')
                return;
            const TARNumber offset = TARNumber::parseField(slot, kNumberWidth);
            const TARNumber length = TARNumber::parseField(slot + kNumberWidth, kNumberWidth);
            if (!offset.fitsOffset() || !length.fitsOffset() || runs_.size() >= kRunLimit) {
                damaged = true;
                return;
            }
            if (!damaged)
                runs_.push_back({offset.magnitude, length.magnitude});
        }
    };
    const TARNumber realSize = TARNumber::parseField(header + kHeaderRealSize, kNumberWidth);
    // A bad real size marks the map damaged without stopping, so that every extension block is
    // still consumed.
    damaged = !realSize.fitsOffset();
    realSize_ = realSize.magnitude;
    readSlots(header + kHeaderRuns, kHeaderRunCount);
    bool extended = header[kHeaderExtended] != '\0';
    while (extended) {
        char block[kBlockSize];
        // A short read leaves runs_ as collected so far.
        if (source.sgetn(block, kBlockSize) != static_cast<std::streamsize>(kBlockSize))
            return Status::Truncated;
        readSlots(block, kExtensionRunCount);
        extended = block[kExtensionExtended] != '\0';
    }
    // Runs read before the damage are dropped, so this layout holds no runs when Damaged.
    if (damaged)
        runs_.clear();
    return damaged ? Status::Damaged : Status::Valid;
}

TARSparseMap::Status TARSparseMap::readPairs(const std::string& pairs, const std::string& realSize)
{
    if (!setRealSize(realSize))
        return Status::Damaged;
    // Strict alternation, as GNU tar writes them: an offset, then its length.
    std::string offset;
    bool wantOffset = true;
    // Example: "o0,n512,o4096,n512," gives the runs (0,512) and (4096,512). Text after the last
    // comma is Damaged.
    for (std::size_t pos = 0; pos < pairs.size();) {
        const std::size_t comma = pairs.find(',', pos);
        if (comma == std::string::npos)
            return Status::Damaged;
        const char kind = pairs[pos];
        const std::string value = pairs.substr(pos + 1, comma - pos - 1);
        pos = comma + 1;
        if (kind != (wantOffset ? 'o' : 'n'))
            return Status::Damaged;
        if (wantOffset)
            offset = value;
        else if (!addDecimal(offset, value))
            return Status::Damaged;
        wantOffset = !wantOffset;
    }
    // Ending after an offset means a run without its length.
    return wantOffset ? Status::Valid : Status::Damaged;
}

TARSparseMap::Status TARSparseMap::readList(const std::string& list, const std::string& realSize)
{
    if (!setRealSize(realSize) || list.size() > kTextLimit)
        return Status::Damaged;
    // An empty map is valid and has no runs.
    if (list.empty())
        return Status::Valid;
    std::vector<std::string> numbers;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t comma = list.find(',', pos);
        // A trailing comma or two commas in a row give an empty number, which decimal rejects.
        numbers.push_back(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    // Offsets and lengths come in pairs: "0,512,1024,0" gives (0,512) and (1024,0).
    if (numbers.size() % 2 != 0)
        return Status::Damaged;
    for (std::size_t i = 0; i < numbers.size(); i += 2) {
        if (!addDecimal(numbers[i], numbers[i + 1]))
            return Status::Damaged;
    }
    return Status::Valid;
}

TARSparseMap::Status TARSparseMap::readData(std::streambuf& source, std::uint64_t storedSize,
                                            const std::string& realSize, std::uint64_t& consumed)
{
    consumed = 0;
    if (!setRealSize(realSize))
        return Status::Damaged;
    // Reading stops at the stored data's end or at the text limit, whichever comes first. Stopping
    // there is Damaged, not Truncated, since ended stays false.
    const std::uint64_t limit = std::min<std::uint64_t>(storedSize, kTextLimit);
    bool ended = false;
    // One decimal line; false when it is not one, with ended set when the input ran out.
    const auto line = [&](std::string& text) {
        text.clear();
        for (;;) {
            if (consumed >= limit)
                return false;
            const int c = source.sbumpc();
            if (Traits::eq_int_type(c, Traits::eof())) {
                ended = true;
                return false;
            }
            ++consumed;
            if (c == '\n')
                return true;
            // At most 20 characters are collected; decimal then rejects anything beyond 19 digits.
            if (text.size() > 19)
                return false;
            text.push_back(Traits::to_char_type(c));
        }
    };
    std::string count;
    std::uint64_t runs = 0;
    if (!line(count) || !decimal(count, runs) || runs > kRunLimit)
        return ended ? Status::Truncated : Status::Damaged;
    // The reservation is capped so that a large count claimed by the input does not allocate
    // before its runs are read.
    runs_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(runs, 4096)));
    std::string offset;
    std::string length;
    for (std::uint64_t i = 0; i < runs; ++i) {
        if (!line(offset) || !line(length))
            return ended ? Status::Truncated : Status::Damaged;
        if (!addDecimal(offset, length))
            return Status::Damaged;
    }
    // The map fills whole blocks; the data starts on the next one.
    const std::uint64_t pad = (kBlockSize - consumed % kBlockSize) % kBlockSize;
    // The padding belongs to the stored data; a map that would need more than storedSize is
    // Damaged.
    if (consumed + pad > storedSize)
        return Status::Damaged;
    for (std::uint64_t i = 0; i < pad; ++i) {
        if (Traits::eq_int_type(source.sbumpc(), Traits::eof()))
            return Status::Truncated;
        ++consumed;
    }
    return Status::Valid;
}

bool TARSparseMap::fits(std::uint64_t dataSize) const
{
    std::uint64_t end = 0;
    std::uint64_t stored = 0;
    for (const Run& run : runs_) {
        // The length is compared to realSize_ first so the subtraction cannot wrap. offset < end
        // rejects overlap and disorder; touching runs and zero-length runs pass.
        if (run.offset < end || run.length > realSize_ || run.offset > realSize_ - run.length)
            return false;
        // Cannot overflow: offset + length is at most realSize_.
        end = run.offset + run.length;
        stored += run.length;
        // Example: realSize 10000 with runs (0,512) and (4096,512) stores 1024 bytes, so
        // fits(1024) is true and fits(1000) stops here.
        if (stored > dataSize)
            return false;
    }
    return stored == dataSize;
}
