// One segment of a multi-part yEnc post: its decoded bytes go into the post's segment store.
#include "SegmentedyEncDecoder.h"

#include "VekCRC32.h"
#include "VekCRCbuf.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekStreams.h"
#include "Vekfilebuf.h"
#include "Vekstreambuf.h"
#include "yEncDecoder.h"
#include "yEncstreambuf.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "SegmentIndex.h"
#include "VekLockedDirectory.h"

namespace {

// The decimal digits at the start of text, saturating; 0 when there are none.
std::uint64_t decimal(const std::string& text)
{
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value > UINT64_MAX / 20 ? UINT64_MAX : value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::uint64_t number(const std::map<std::string, std::string>& keys, const char* key)
{
    const auto found = keys.find(key);
    return found == keys.end() ? 0 : decimal(found->second);
}

bool hasKey(const std::map<std::string, std::string>& keys, const char* key)
{
    return keys.find(key) != keys.end();
}

std::uint32_t hexValue(const std::map<std::string, std::string>& keys, const char* key)
{
    return static_cast<std::uint32_t>(std::strtoul(keys.at(key).c_str(), nullptr, 16));
}

} // namespace

SegmentedyEncDecoder::SegmentedyEncDecoder(Decoder& parent, std::streambuf* input, std::uint64_t)
    : SegmentedDecoder(parent, input)
{
}

bool SegmentedyEncDecoder::test(Vek::rewindstreambuf& input)
{
    const auto line = yEncDecoder::scanBeginLine(input);
    return line.isBegin && line.hasPart;
}

namespace {

// Segments that arrive in order are decoded straight into one file, the front, which the join
// then only renames: the first frontCount segments of the index, back to back.
const char kFrontName[] = "front";
const char kChecksumName[] = "crc32";

} // namespace

SegmentedyEncDecoder::Header SegmentedyEncDecoder::readHeader()
{
    Vek::skipWhiteSpace(*source);
    std::string line;
    Vek::readLine(*source, line, yEncDecoder::kLineKeep);
    const auto begin = parse(line);
    Header header;
    header.part = number(begin, "part");
    header.total = number(begin, "total");
    header.size = number(begin, "size");
    header.hasSize = hasKey(begin, "size");
    const auto name = begin.find("name");
    header.name = name == begin.end() ? std::string() : name->second;
    Vek::readLine(*source, line, yEncDecoder::kLineKeep);
    const auto range = parse(line);
    header.first = number(range, "begin");
    header.last = number(range, "end");
    if (header.last < header.first)
        VEK_THROW(Vek::InternalError, "badsegmentnumbererror",
                  "begin=" + std::to_string(header.first) + " end=" + std::to_string(header.last));
    return header;
}

void SegmentedyEncDecoder::takeNumbers(const Header& header)
{
    const auto bounded = [](std::uint64_t n) {
        return n > kMaxSegments ? kMaxSegments + 1 : static_cast<std::uint32_t>(n);
    };
    part = bounded(header.part);
    // The count the poster gave wins; without one the post is known to end with the part that
    // reaches the declared size.
    if (header.total != 0)
        total = bounded(header.total);
    else if (header.last == header.size)
        total = part;
    declaredSize_ = header.hasSize ? header.size : 0;
}

std::string SegmentedyEncDecoder::identityOf(const Header& header)
{
    // Every segment of a post repeats the whole file's size and, when it gives one, its count.
    std::string words = header.hasSize ? "size=" + std::to_string(header.size) : std::string();
    if (header.total != 0)
        words += (words.empty() ? "" : " ") + std::string("total=") + std::to_string(header.total);
    return words;
}

bool SegmentedyEncDecoder::nextIsSamePost()
{
    // Looked at in the input's buffer, without reading: a begin line that is not there whole is
    // left to the next object's own run.
    Vek::skipWhiteSpace(*source);
    if (std::streambuf::traits_type::eq_int_type(source->sgetc(), std::streambuf::traits_type::eof()))
        return false;
    const char* cur = Vek::StreambufAccess::gcur(source);
    const char* end = Vek::StreambufAccess::gend(source);
    const char* stop = std::find_if(cur, end, [](char c) { return c == '\r' || c == '\n'; });
    if (stop == end)
        return false;
    const std::string line(cur, stop);
    if (line.size() < 14 || line.rfind("=ybegin ", 0) != 0 || line.find("part=") == std::string::npos)
        return false;
    const auto begin = parse(line);
    const auto name = begin.find("name");
    Header next;
    next.total = number(begin, "total");
    next.size = number(begin, "size");
    next.hasSize = hasKey(begin, "size");
    return isStoreOf(name == begin.end() ? std::string() : name->second) && identityOf(next) == postIdentity;
}

void SegmentedyEncDecoder::decodeSegment()
{
    const Header header = readHeader();
    baseName = header.name;
    takeNumbers(header);
    postIdentity = identityOf(header);
    setupStore();
    if (!loadIndex()) {
        yEncstreambuf body(source);
        body.setRemaining(header.last - header.first + 1);
        skipSegment(body);
        return;
    }
    storeDecoded(header);
    // The next segments of the same post in this input go into the store while it is held: a
    // post saved whole into one file takes it once. Another run that waits for the store gets
    // its turn after a second at most, as between any two inputs.
    const auto heldSince = std::chrono::steady_clock::now();
    while (following_ && !completedPost() && std::chrono::steady_clock::now() - heldSince < std::chrono::seconds(1) &&
           nextIsSamePost()) {
        const Header next = readHeader();
        takeNumbers(next);
        if (index->total != 0)
            total = index->total;
        checkNumbers();
        index->grow(std::max<std::size_t>(total, part));
        storeDecoded(next);
    }
}

void SegmentedyEncDecoder::storeDecoded(const Header& header)
{
    const std::uint64_t wanted = header.last - header.first + 1;
    std::string line;

    // A segment that arrives again replaces its copy, which must then be a file of its own.
    if (part <= index->frontCount)
        dissolveFront();
    const bool intoFront = part == index->frontCount + 1;
    // A copy that had a file of its own (a front dissolved) is replaced by the one in the front.
    const bool ownCopy = intoFront && isOwnFile(segmentName(part - 1));
    const std::uint64_t frontBefore = frontSize();
    // Parts that come in order show a gap (or an overlap) at once: each starts where the ones
    // before it end. In any order, the joined file's size shows it.
    if (intoFront && header.first != frontBefore + 1)
        warning(Vek::formatText("postgapwarning", {std::to_string(part), postName(), std::to_string(header.first),
                                                   std::to_string(frontBefore + 1)}));
    std::uint64_t length = 0;
    const auto decodeInto = [&](std::streambuf& out) {
        yEncstreambuf body(source);
        body.setRemaining(wanted);
        Vek::CRCbuf<Vek::CRC32> checked(&body);
        copySegment(out, checked);
        computedCRC = checked.inputValue();
        length = wanted - body.remaining();
    };
    const bool fresh = index->frontCount == 0;
    SegmentIndex::WrittenFront& written = index->writtenFront;
    std::optional<SegmentFile> file;
    if (intoFront) {
        // Appending to a front that changed since this process wrote it: its checksum is unknown.
        if (!fresh && written.known && SegmentIndex::markOf(storeFd(), kFrontName) != written.mark)
            written.known = false;
        try {
            const int flags = O_WRONLY | O_CREAT | (fresh ? O_TRUNC : O_APPEND);
            const int fd = Vek::openFileAt(storeFd(), kFrontName, flags);
            if (fd < 0)
                VEK_THROW(Vek::OSError, errno, Vek::joinPath(storeDirectory(), kFrontName));
            Vek::basic_filebuf front;
            front.attach(fd, std::ios_base::out | std::ios_base::binary);
            decodeInto(front);
            if (!front.close())
                VEK_THROW(Vek::InternalError, "writeerror");
        } catch (...) {
            written.known = false;
            truncateFront(frontBefore);
            throw;
        }
    } else {
        file.emplace(storeFd());
        decodeInto(file->buffer());
    }

    // The end line, when it follows: its checksums tell a damaged segment from a clean one, and
    // the whole file's one tells a post from another of its name and size.
    Vek::skipWhiteSpace(*source);
    Vek::readLine(*source, line, yEncDecoder::kLineKeep);
    std::map<std::string, std::string> end;
    if (line.rfind("=yend", 0) == 0)
        end = parse(line);
    if (hasKey(end, "crc32") && !index->checksum.empty() &&
        hexValue(end, "crc32") != static_cast<std::uint32_t>(std::strtoul(index->checksum.c_str(), nullptr, 16))) {
        // Not stored: the front is cut back, the segment's own file goes with its temporary name.
        if (intoFront) {
            written.known = false;
            truncateFront(frontBefore);
        }
        warning(Vek::formatText("postmismatchwarning", {std::to_string(part), postName(), context.inputName}));
        return;
    }
    if (intoFront) {
        // The checksum of the front follows the bytes just written to it.
        if (fresh) {
            written.known = true;
            written.crc = computedCRC;
        } else if (written.known) {
            written.crc = Vek::crc32Combine(written.crc, computedCRC, length);
        }
        written.mark = SegmentIndex::markOf(storeFd(), kFrontName);
        index->setSum(storeFd(), part - 1, {true, computedCRC, length}, part);
        if (ownCopy)
            Vek::unlinkAt(storeFd(), segmentName(part - 1));
    } else {
        file->commit(segmentName(part - 1));
        index->setSum(storeFd(), part - 1, {true, computedCRC, length});
    }
    if (hasKey(end, "pcrc32") && hexValue(end, "pcrc32") != computedCRC)
        warning(Vek::formatText("partcrcmismatchwarning", {std::to_string(part), joinedPath}));
    // Kept beside the segments until the join, whichever segment brings it.
    if (hasKey(end, "crc32") && end.at("crc32") != index->checksum) {
        Vek::replaceFileAt(storeFd(), kChecksumName, end.at("crc32"));
        index->checksum = end.at("crc32");
    }

    // The last part that stops short of the declared size leaves the post short, whatever else
    // arrives: said now, while the parts may still be fetched again.
    if (header.total != 0 && header.part == header.total && header.hasSize && header.last < header.size)
        warning(Vek::formatText("postshortwarning",
                                {postName(), std::to_string(header.last), std::to_string(header.size)}));

    saveIndex();
    joinIfComplete();
}

std::uint64_t SegmentedyEncDecoder::frontSize() const
{
    std::uint64_t size = 0;
    for (std::uint32_t i = 0; i < index->frontCount; ++i)
        size += index->sums[i].length;
    return size;
}

void SegmentedyEncDecoder::storeLoaded()
{
    // The front holds its segments exactly: more is an append cut short, less is damage, and
    // then the segments in it must come again.
    const std::uint64_t expected = frontSize();
    const std::int64_t found = Vek::fileSizeAt(storeFd(), kFrontName);
    const std::uint64_t actual = found < 0 ? 0 : static_cast<std::uint64_t>(found);
    if (actual < expected) {
        for (std::uint32_t i = 0; i < index->frontCount; ++i) {
            index->setReceived(storeFd(), i, false);
            index->setSum(storeFd(), i, {});
        }
        index->setFrontCount(storeFd(), 0);
        Vek::unlinkAt(storeFd(), kFrontName);
        storeChanged();
    } else if (actual > expected) {
        truncateFront(expected);
    }
}

bool SegmentedyEncDecoder::checkKept()
{
    const std::uint32_t count = index->frontCount;
    const SegmentIndex::WrittenFront& written = index->writtenFront;
    if (count == 0 || (written.known && SegmentIndex::markOf(storeFd(), kFrontName) == written.mark))
        return true;
    std::uint32_t expected = index->sums[0].crc;
    for (std::uint32_t i = 1; i < count; ++i)
        expected = Vek::crc32Combine(expected, index->sums[i].crc, index->sums[i].length);
    Vek::basic_filebuf front;
    const int fd = Vek::openFileAt(storeFd(), kFrontName, O_RDONLY);
    if (fd >= 0) {
        front.attach(fd, std::ios_base::in | std::ios_base::binary);
        Vek::CRCbuf<Vek::CRC32> reading(&front);
        Vek::drain(reading);
        if (reading.inputValue() == expected)
            return true;
    }
    // Its segments must come again; the front is written anew by the first of them.
    for (std::uint32_t i = 0; i < count; ++i) {
        index->setReceived(storeFd(), i, false);
        index->setSum(storeFd(), i, {});
    }
    index->setFrontCount(storeFd(), 0);
    warning(Vek::formatText("storepartwarning",
                            {count == 1 ? std::string("1") : "1-" + std::to_string(count), postName(), storeDirectory()}));
    return false;
}

void SegmentedyEncDecoder::truncateFront(std::uint64_t size) const noexcept
{
    try {
        const int fd = Vek::openFileAt(storeFd(), kFrontName, O_WRONLY);
        if (fd >= 0) {
            static_cast<void>(::ftruncate(fd, static_cast<off_t>(size)));
            ::close(fd);
        }
    } catch (...) {
        // The next load finds the front longer than its segments and cuts it then.
    }
}

void SegmentedyEncDecoder::dissolveFront()
{
    Vek::basic_filebuf front;
    const int fd = Vek::openFileAt(storeFd(), kFrontName, O_RDONLY);
    if (fd < 0)
        VEK_THROW(Vek::OSError, errno, Vek::joinPath(storeDirectory(), kFrontName));
    front.attach(fd, std::ios_base::in | std::ios_base::binary);
    std::vector<char> buffer(65536);
    for (std::uint32_t i = 0; i < index->frontCount; ++i) {
        SegmentFile segment(storeFd());
        for (std::uint64_t left = index->sums[i].length; left > 0;) {
            const auto step = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
            if (front.sgetn(buffer.data(), step) != step || segment.buffer().sputn(buffer.data(), step) != step)
                VEK_THROW(Vek::InternalError, "writeerror");
            left -= static_cast<std::uint64_t>(step);
        }
        segment.commit(segmentName(i));
    }
    front.close();
    // The segments have files of their own before the front stops counting, and it goes last.
    index->writtenFront.known = false;
    index->setFrontCount(storeFd(), 0);
    Vek::unlinkAt(storeFd(), kFrontName);
}

std::string SegmentedyEncDecoder::writeJoined()
{
    hasDeclaredCRC_ = !index->checksum.empty();
    if (hasDeclaredCRC_)
        declaredCRC = static_cast<std::uint32_t>(std::strtoul(index->checksum.c_str(), nullptr, 16));
    const SegmentIndex::WrittenFront& written = index->writtenFront;
    writtenCRC_.reset();
    if (index->frontCount == total && written.known && SegmentIndex::markOf(storeFd(), kFrontName) == written.mark)
        writtenCRC_ = written.crc;
    if (index->frontCount == 0)
        return SegmentedDecoder::writeJoined();
    const std::uint64_t held = frontSize();
    try {
        const int fd = Vek::openFileAt(storeFd(), kFrontName, O_WRONLY | O_APPEND);
        if (fd < 0)
            VEK_THROW(Vek::OSError, errno, Vek::joinPath(storeDirectory(), kFrontName));
        Vek::basic_filebuf joined;
        joined.attach(fd, std::ios_base::out | std::ios_base::binary);
        for (std::uint32_t i = index->frontCount; i < total; ++i)
            appendSegment(i, joined);
        if (!joined.close())
            VEK_THROW(Vek::InternalError, "writeerror");
    } catch (...) {
        // The store stays as it was, so a later run can join it again.
        truncateFront(held);
        throw;
    }
    return kFrontName;
}

void SegmentedyEncDecoder::verifyJoined(const std::string& path)
{
    if (!hasDeclaredCRC_ && declaredSize_ == 0)
        return;
    // Read back from the disk unless this process wrote all of it, in step with the store: a join
    // that went wrong, for whatever reason, cannot pass as good.
    Vek::basic_filebuf joined;
    if (!joined.openInOutput(folder(), path, std::ios_base::in | std::ios_base::binary))
        VEK_THROW(Vek::OSError, errno, path);
    struct stat info {};
    if (::fstat(joined.fd(), &info) != 0)
        VEK_THROW(Vek::OSError, errno, path);
    const auto length = static_cast<std::uint64_t>(info.st_size);
    if (writtenCRC_) {
        // Every byte of it went through this process into the front, in step with the store.
        computedCRC = *writtenCRC_;
    } else {
        Vek::CRCbuf<Vek::CRC32> checked(&joined);
        Vek::drain(checked);
        computedCRC = checked.inputValue();
    }
    if (declaredSize_ != 0 && length != declaredSize_)
        warning(Vek::formatText("incompletesizewarning", {path, std::to_string(length), std::to_string(declaredSize_)}));
    else if (hasDeclaredCRC_ && computedCRC != declaredCRC)
        warning(Vek::formatText("crcmismatchwarning", {path}));
}
