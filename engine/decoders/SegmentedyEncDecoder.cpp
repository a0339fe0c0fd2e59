// One segment of a multi-part yEnc post: its decoded bytes go into the post's segment store.
#include "SegmentedyEncDecoder.h"

#include "SegmentStore.h"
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

// The whole file's checksum as a segment declared it, kept beside the segments until the join.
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
    return store().isStoreOf(name == begin.end() ? std::string() : name->second) &&
           identityOf(next) == store().identity();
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
        SegmentIndex& index = store().index();
        if (index.total != 0)
            total = index.total;
        checkNumbers();
        index.grow(std::max<std::size_t>(total, part));
        storeDecoded(next);
    }
}

void SegmentedyEncDecoder::storeDecoded(const Header& header)
{
    const std::uint64_t wanted = header.last - header.first + 1;
    SegmentIndex& index = store().index();
    SegmentFront& front = store().front();

    // A segment that arrives again replaces its copy, which must then be a file of its own.
    if (part <= front.count())
        front.dissolve();
    const bool intoFront = front.takes(part - 1);
    const std::uint64_t frontBefore = front.size();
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
        bool ended = false;
        Vek::copy(checked, out, &ended);
        if (!ended)
            VEK_THROW(Vek::WriteError);
        computedCRC = checked.inputValue();
        length = wanted - body.remaining();
    };
    std::optional<SegmentStore::PartFile> file;
    if (intoFront) {
        front.append(frontBefore, decodeInto);
    } else {
        file.emplace(store());
        decodeInto(file->buffer());
    }

    // The end line, when it follows: its checksums tell a damaged segment from a clean one, and
    // the whole file's one tells a post from another of its name and size.
    std::string line;
    Vek::skipWhiteSpace(*source);
    Vek::readLine(*source, line, yEncDecoder::kLineKeep);
    std::map<std::string, std::string> end;
    if (line.rfind("=yend", 0) == 0)
        end = parse(line);
    if (hasKey(end, "crc32") && !index.checksum.empty() &&
        hexValue(end, "crc32") != static_cast<std::uint32_t>(std::strtoul(index.checksum.c_str(), nullptr, 16))) {
        // Not stored: the front is cut back, the segment's own file goes with its temporary name.
        if (intoFront)
            front.reject(frontBefore);
        warning(Vek::formatText("postmismatchwarning", {std::to_string(part), postName(), context.inputName}));
        return;
    }
    if (intoFront)
        front.commit(part - 1, computedCRC, length);
    else
        file->commit(part - 1, {true, computedCRC, length});
    if (hasKey(end, "pcrc32") && hexValue(end, "pcrc32") != computedCRC)
        warning(Vek::formatText("partcrcmismatchwarning", {std::to_string(part), joinedPath}));
    // Kept beside the segments until the join, whichever segment brings it.
    if (hasKey(end, "crc32") && end.at("crc32") != index.checksum) {
        Vek::replaceFileAt(store().fd(), kChecksumName, end.at("crc32"));
        index.checksum = end.at("crc32");
    }

    // The last part that stops short of the declared size leaves the post short, whatever else
    // arrives: said now, while the parts may still be fetched again.
    if (header.total != 0 && header.part == header.total && header.hasSize && header.last < header.size)
        warning(Vek::formatText("postshortwarning",
                                {postName(), std::to_string(header.last), std::to_string(header.size)}));

    saveIndex();
    if (store().complete()) {
        // What the joined file is checked by, taken while the store still holds it.
        hasDeclaredCRC_ = !index.checksum.empty();
        if (hasDeclaredCRC_)
            declaredCRC = static_cast<std::uint32_t>(std::strtoul(index.checksum.c_str(), nullptr, 16));
        writtenCRC_ = front.writtenCRC(total);
    }
    joinIfComplete();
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
