// What a post's segment store records, held in memory across the parts of a run.
#include "SegmentIndex.h"

#include "VekError.h"
#include "VekText.h"
#include "VekLockedDirectory.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <initializer_list>
#include <map>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <tuple>

namespace {

const char kIndexName[] = "index";
const char kSumsName[] = "sums";
// The files are ours, but anyone could have changed them: only so much is read.
constexpr std::size_t kFileLimit = 8u << 20;
// Fixed-width lines, so that one entry can be written in place.
constexpr std::size_t kEntryWidth = 3; // "0\r\n"
constexpr std::size_t kFrontWidth = 12; // ten digits and CR LF
constexpr std::size_t kSumWidth = 31;   // eight hex digits, a space, twenty digits, CR LF

// The store folder's device and inode.
using Key = std::tuple<dev_t, ino_t>;

struct Registry {
    std::mutex mutex;
    std::map<Key, std::shared_ptr<SegmentIndex>> entries;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

Key keyOf(const Vek::LockedDirectory& store)
{
    return {store.device(), store.inode()};
}

// The lines of text, each without its line end; lines[i].second is where line i + 1 starts.
std::vector<std::pair<std::string, std::size_t>> splitLines(const std::string& text)
{
    std::vector<std::pair<std::string, std::size_t>> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        std::size_t cut = end;
        if (cut > start && text[cut - 1] == '\r')
            --cut;
        lines.emplace_back(text.substr(start, cut - start), next);
        start = next;
    }
    return lines;
}

std::string sumLine(const SegmentIndex::Sum& sum)
{
    if (!sum.known)
        return std::string(kSumWidth - 2, ' ') + "\r\n";
    char text[64];
    std::snprintf(text, sizeof text, "%08" PRIx32 " %020" PRIu64 "\r\n", sum.crc, sum.length);
    return text;
}

std::string frontLine(std::uint32_t count)
{
    char text[32];
    std::snprintf(text, sizeof text, "%010" PRIu32 "\r\n", count);
    return text;
}

} // namespace

std::shared_ptr<SegmentIndex> SegmentIndex::forStore(const Vek::LockedDirectory& store)
{
    Registry& all = registry();
    const std::lock_guard<std::mutex> guard(all.mutex);
    auto& entry = all.entries[keyOf(store)];
    if (!entry)
        entry = std::make_shared<SegmentIndex>();
    return entry;
}

void SegmentIndex::forget(const Vek::LockedDirectory& store)
{
    Registry& all = registry();
    const std::lock_guard<std::mutex> guard(all.mutex);
    all.entries.erase(keyOf(store));
}

void SegmentIndex::clear()
{
    *this = SegmentIndex();
}

SegmentIndex::Load SegmentIndex::load(const Vek::LockedDirectory& store, std::uint32_t limit)
{
    const std::uint64_t generation = store.generation();
    if (loaded && generation != 0 && generation == generation_ && markOf(store.fd(), kIndexName) == indexMark_ &&
        markOf(store.fd(), kSumsName) == sumsMark_)
        return Load::InStep;
    clear();
    generation_ = generation;
    std::string text;
    if (!Vek::readFileAt(store.fd(), kIndexName, text, kFileLimit))
        return Load::Missing;
    loadIndex(text, limit);
    if (Vek::readFileAt(store.fd(), "crc32", text, 64))
        checksum = text;
    if (Vek::readFileAt(store.fd(), "identity", text, 4096))
        identity = text;
    if (Vek::readFileAt(store.fd(), kSumsName, text, kFileLimit)) {
        sumsExist_ = true;
        loadSums(text);
    }
    loaded = true;
    return Load::Read;
}

void SegmentIndex::loadIndex(const std::string& text, std::uint32_t limit)
{
    const auto lines = splitLines(text);
    if (!lines.empty())
        joinedName = lines[0].first;
    const std::uint64_t stored = lines.size() > 1 ? Vek::leadingNumber(lines[1].first) : 0;
    if (stored > limit)
        VEK_THROW(Vek::InternalError, "badsegmentnumbererror", std::to_string(stored));
    total = static_cast<std::uint32_t>(stored);
    // Every entry counts, also those past a segment's number while the total is unknown: part 2
    // stored before part 1 must not be forgotten when part 1 comes.
    indexCanonical_ = lines.size() >= 2 && text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
    entriesOffset_ = lines.size() >= 2 ? lines[1].second : text.size();
    for (std::size_t i = 2; i < lines.size() && i - 2 < limit; ++i) {
        const std::string& line = lines[i].first;
        received.push_back(Vek::leadingNumber(line) != 0 ? 1 : 0);
        if ((line != "0" && line != "1") || lines[i].second - lines[i - 1].second != kEntryWidth)
            indexCanonical_ = false;
    }
    if (lines.size() > static_cast<std::size_t>(limit) + 2)
        indexCanonical_ = false;
    diskEntries_ = received.size();
    diskName_ = joinedName;
    diskTotal_ = total;
    for (char entry : received)
        receivedCount_ += entry ? 1 : 0;
    grow(std::max<std::size_t>(total, received.size()));
}

void SegmentIndex::loadSums(const std::string& text)
{
    // The first line counts the segments in the front; then one line per segment, "crc length",
    // blank when the segment has not come.
    const auto lines = splitLines(text);
    sumsCanonical_ = !lines.empty() && lines[0].second == kFrontWidth;
    const std::uint64_t count = lines.empty() ? 0 : Vek::leadingNumber(lines[0].first);
    std::vector<Sum> read;
    for (std::size_t i = 1; i < lines.size() && read.size() < received.size(); ++i) {
        const std::string& line = lines[i].first;
        if (lines[i].second - lines[i - 1].second != kSumWidth)
            sumsCanonical_ = false;
        Sum sum;
        const std::size_t space = line.find(' ');
        if (space != std::string::npos && space > 0 && line.find_first_not_of(' ') != std::string::npos) {
            sum.known = true;
            sum.crc = static_cast<std::uint32_t>(std::strtoul(line.substr(0, space).c_str(), nullptr, 16));
            sum.length = Vek::leadingNumber(line.substr(space + 1));
        }
        read.push_back(sum);
    }
    diskSums_ = read.size();
    for (std::size_t i = 0; i < read.size(); ++i)
        sums[i] = read[i];
    // Only segments that the index has and whose sums are known can be in the front.
    frontCount = 0;
    while (frontCount < count && frontCount < sums.size() && sums[frontCount].known && received[frontCount])
        ++frontCount;
    if (frontCount != count)
        sumsCanonical_ = false;
}

void SegmentIndex::changed(const Vek::LockedDirectory& store)
{
    thread_local std::mt19937_64 random(std::random_device{}());
    // A random mark rather than a count: a store removed and made again cannot repeat it.
    std::uint64_t mark = 0;
    while (mark == 0)
        mark = random();
    store.setGeneration(mark);
    generation_ = mark;
    indexMark_ = markOf(store.fd(), kIndexName);
    sumsMark_ = markOf(store.fd(), kSumsName);
    loaded = true;
}

SegmentIndex::FileMark SegmentIndex::markOf(int store, const char* name)
{
    struct stat info {};
    if (::fstatat(store, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return {};
    return {true, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

void SegmentIndex::grow(std::size_t count)
{
    if (received.size() < count)
        received.resize(count, 0);
    if (sums.size() < received.size())
        sums.resize(received.size());
}

bool SegmentIndex::complete() const
{
    return total != 0 && received.size() == total && receivedCount_ == total;
}

std::uint32_t SegmentIndex::missing(std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges,
                                    std::size_t maxRanges) const
{
    ranges.clear();
    const char* const entries = received.data();
    std::size_t end = std::min<std::size_t>(total, received.size());
    if (total == 0) {
        const void* last = received.empty() ? nullptr : ::memrchr(entries, 1, received.size());
        end = last ? static_cast<std::size_t>(static_cast<const char*>(last) - entries) + 1 : 0;
    }
    // Every entry stored lies below the end unless the index holds more entries than its total.
    const std::size_t stored = end == received.size() || total == 0
                                   ? receivedCount_
                                   : static_cast<std::size_t>(std::count(received.begin(), received.begin() + end, 1));
    for (std::size_t at = 0; at < end && ranges.size() < maxRanges;) {
        const void* gap = ::memchr(entries + at, 0, end - at);
        if (gap == nullptr)
            break;
        const std::size_t first = static_cast<std::size_t>(static_cast<const char*>(gap) - entries);
        const void* next = ::memchr(entries + first, 1, end - first);
        at = next ? static_cast<std::size_t>(static_cast<const char*>(next) - entries) : end;
        ranges.emplace_back(static_cast<std::uint32_t>(first + 1), static_cast<std::uint32_t>(at));
    }
    return static_cast<std::uint32_t>(end - stored);
}

bool SegmentIndex::read(int store, std::uint32_t limit)
{
    clear();
    std::string text;
    if (!Vek::readFileAt(store, kIndexName, text, kFileLimit))
        return false;
    loadIndex(text, limit);
    return true;
}

void SegmentIndex::saveHeader(int store)
{
    std::string text = joinedName + "\r\n" + std::to_string(total) + "\r\n";
    entriesOffset_ = text.size();
    for (char entry : received)
        text += entry ? "1\r\n" : "0\r\n";
    Vek::replaceFileAt(store, kIndexName, text);
    diskName_ = joinedName;
    diskTotal_ = total;
    diskEntries_ = received.size();
    indexCanonical_ = true;
}

namespace {

struct InPlace {
    std::uint64_t offset;
    std::string text;
};

// Writes each text at its offset of the store's file name, in order; false when the file is not
// there.
bool writeInPlace(int store, const char* name, std::initializer_list<InPlace> writes)
{
    const int fd = Vek::openFileAt(store, name, O_WRONLY);
    if (fd < 0)
        return false;
    try {
        for (const InPlace& write : writes)
            Vek::writeAtOffset(fd, write.offset, write.text);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return true;
}

} // namespace

void SegmentIndex::saveHeaderIfChanged(int store)
{
    if (!indexCanonical_ || joinedName != diskName_ || total != diskTotal_)
        saveHeader(store);
}

void SegmentIndex::setReceived(int store, std::uint32_t index, bool value)
{
    grow(static_cast<std::size_t>(index) + 1);
    if (received[index] != (value ? 1 : 0))
        receivedCount_ = value ? receivedCount_ + 1 : receivedCount_ - 1;
    received[index] = value ? 1 : 0;
    saveHeaderIfChanged(store);
    if (index < diskEntries_) {
        // One entry in place.
        if (!writeInPlace(store, kIndexName, {{entriesOffset_ + kEntryWidth * index, value ? "1\r\n" : "0\r\n"}}))
            saveHeader(store);
        return;
    }
    // New entries are appended.
    std::string text;
    for (std::size_t i = diskEntries_; i <= index; ++i)
        text += received[i] ? "1\r\n" : "0\r\n";
    if (!writeInPlace(store, kIndexName, {{entriesOffset_ + kEntryWidth * diskEntries_, text}}))
        saveHeader(store);
    diskEntries_ = static_cast<std::size_t>(index) + 1;
}

void SegmentIndex::writeSums(int store)
{
    std::string text = frontLine(frontCount);
    for (const Sum& sum : sums)
        text += sumLine(sum);
    Vek::replaceFileAt(store, kSumsName, text);
    diskSums_ = sums.size();
    sumsCanonical_ = true;
    sumsExist_ = true;
}

void SegmentIndex::setSum(int store, std::uint32_t index, const Sum& sum, std::optional<std::uint32_t> front)
{
    grow(static_cast<std::size_t>(index) + 1);
    sums[index] = sum;
    if (front)
        frontCount = *front;
    if (!sumsExist_ || !sumsCanonical_) {
        writeSums(store);
        return;
    }
    // One line in place for a known entry; new entries are appended.
    const std::size_t from = std::min<std::size_t>(index, diskSums_);
    std::string text;
    for (std::size_t i = from; i <= index; ++i)
        text += sumLine(sums[i]);
    if (index < diskSums_)
        text = sumLine(sum);
    // The sum before the count that takes it in: a run stopped in between left the front longer
    // than its count, which the next load cuts back.
    const bool written = front ? writeInPlace(store, kSumsName, {{kFrontWidth + kSumWidth * from, text}, {0, frontLine(*front)}})
                               : writeInPlace(store, kSumsName, {{kFrontWidth + kSumWidth * from, text}});
    if (!written)
        writeSums(store);
    diskSums_ = std::max<std::size_t>(diskSums_, static_cast<std::size_t>(index) + 1);
}

void SegmentIndex::setFrontCount(int store, std::uint32_t count)
{
    frontCount = count;
    if (!sumsExist_ || !sumsCanonical_ || !writeInPlace(store, kSumsName, {{0, frontLine(count)}}))
        writeSums(store);
}
