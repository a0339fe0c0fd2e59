// One segment of a multi-part yEnc post: its decoded bytes go into the post's segment store.
#include "SegmentedyEncDecoder.h"

#include "VekCRC32.h"
#include "VekCRCbuf.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekStreams.h"
#include "Vekfilebuf.h"
#include "Veknullstreambuf.h"
#include "yEncDecoder.h"
#include "yEncstreambuf.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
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

void openStoreFile(Vek::basic_filebuf& file, const std::string& path, std::ios_base::openmode mode)
{
    if (!file.openInOutput(path, mode | std::ios_base::binary))
        VEK_THROW(Vek::OSError, errno, path);
}

// The store's files are ours, but anyone could have changed them: only sane lines are read.
constexpr std::size_t kSumsLineLimit = 64;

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

std::string SegmentedyEncDecoder::checksumPath() const
{
    return Vek::joinPath(storeDirectory(), "crc32");
}

void SegmentedyEncDecoder::decodeSegment()
{
    Vek::skipWhiteSpace(*source);
    std::string line;
    Vek::readLine(*source, line, yEncDecoder::kLineKeep);
    const auto begin = parse(line);
    const std::uint64_t partNumber = number(begin, "part");
    const std::uint64_t size = number(begin, "size");
    Vek::readLine(*source, line, yEncDecoder::kLineKeep);
    const auto range = parse(line);
    const std::uint64_t first = number(range, "begin");
    const std::uint64_t last = number(range, "end");
    if (last < first)
        VEK_THROW(Vek::InternalError, "badsegmentnumbererror",
                  "begin=" + std::to_string(first) + " end=" + std::to_string(last));

    const auto name = begin.find("name");
    baseName = name == begin.end() ? std::string() : name->second;
    part = partNumber > kMaxSegments ? kMaxSegments + 1 : static_cast<std::uint32_t>(partNumber);
    if (last == size)
        total = part;
    setupStore();
    loadIndex();
    loadSums();
    received[part - 1] = 1;

    // A segment that arrives again replaces its copy, which must then be a file of its own.
    if (part <= frontCount_)
        dissolveFront();
    const bool intoFront = part == frontCount_ + 1;
    const std::uint64_t frontBefore = frontSize();
    std::uint64_t length = 0;
    try {
        Vek::basic_filebuf file;
        if (intoFront)
            openStoreFile(file, frontPath(),
                          frontCount_ == 0 ? std::ios_base::out | std::ios_base::trunc : std::ios_base::app);
        else
            openStoreFile(file, segmentPath, std::ios_base::out | std::ios_base::trunc);
        {
            yEncstreambuf body(source);
            const std::uint64_t wanted = last - first + 1;
            body.setRemaining(wanted);
            Vek::CRCbuf<Vek::CRC32> checked(&body);
            copySegment(file, checked);
            computedCRC = checked.inputValue();
            length = wanted - body.remaining();
        }
        if (!file.close())
            VEK_THROW(Vek::WriteError);
    } catch (...) {
        if (intoFront)
            truncateFront(frontBefore);
        throw;
    }
    sums_[part - 1] = {true, computedCRC, length};
    if (intoFront)
        frontCount_ = part;

    // The end line, when it follows: its checksums tell a damaged segment from a clean one.
    Vek::skipWhiteSpace(*source);
    Vek::readLine(*source, line, yEncDecoder::kLineKeep);
    if (line.rfind("=yend", 0) == 0) {
        const auto end = parse(line);
        if (hasKey(end, "pcrc32") && hexValue(end, "pcrc32") != computedCRC)
            warning(Vek::formatText("partcrcmismatchwarning", {std::to_string(part), joinedPath}));
        if (hasKey(end, "crc32")) {
            // Kept beside the segments until the join, whichever segment brings it.
            declaredCRC = hexValue(end, "crc32");
            std::istringstream text(end.at("crc32"));
            Vek::writeFile(*text.rdbuf(), checksumPath());
        }
    }

    saveSums();
    saveIndex();
    joinIfComplete();
}

std::string SegmentedyEncDecoder::frontPath() const
{
    return Vek::joinPath(storeDirectory(), "front");
}

std::string SegmentedyEncDecoder::sumsPath() const
{
    return Vek::joinPath(storeDirectory(), "sums");
}

std::uint64_t SegmentedyEncDecoder::frontSize() const
{
    std::uint64_t size = 0;
    for (std::uint32_t i = 0; i < frontCount_; ++i)
        size += sums_[i].length;
    return size;
}

void SegmentedyEncDecoder::loadSums()
{
    // The first line counts the segments in the front; then one line per segment, "crc length",
    // empty when the segment has not come.
    sums_.assign(received.size(), Sum{});
    frontCount_ = 0;
    if (Vek::exists(sumsPath())) {
        Vek::basic_filebuf file;
        openStoreFile(file, sumsPath(), std::ios_base::in);
        std::string line;
        Vek::getline(file, line, kSumsLineLimit);
        const std::uint64_t count = decimal(line);
        for (Sum& sum : sums_) {
            Vek::getline(file, line, kSumsLineLimit);
            const std::size_t space = line.find(' ');
            if (space == std::string::npos)
                continue;
            sum.known = true;
            sum.crc = static_cast<std::uint32_t>(std::strtoul(line.substr(0, space).c_str(), nullptr, 16));
            sum.length = decimal(line.substr(space + 1));
        }
        if (count <= sums_.size()) {
            frontCount_ = static_cast<std::uint32_t>(count);
            for (std::uint32_t i = 0; i < frontCount_; ++i) {
                if (!sums_[i].known)
                    frontCount_ = 0;
            }
        }
    }
    // The front holds its segments exactly: more is an append cut short, less is damage, and
    // then the segments in it must come again.
    const std::uint64_t expected = frontSize();
    const std::uint64_t actual = Vek::exists(frontPath()) ? Vek::fileSize(frontPath()) : 0;
    if (actual < expected) {
        for (std::uint32_t i = 0; i < frontCount_; ++i) {
            received[i] = 0;
            sums_[i] = Sum{};
        }
        frontCount_ = 0;
        Vek::deleteFile(frontPath());
    } else if (actual > expected) {
        truncateFront(expected);
    }
}

void SegmentedyEncDecoder::saveSums() const
{
    std::string text = std::to_string(frontCount_) + "\r\n";
    for (const Sum& sum : sums_) {
        if (sum.known) {
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08x", sum.crc);
            text += std::string(crc) + " " + std::to_string(sum.length);
        }
        text += "\r\n";
    }
    Vek::rewriteOutputFile(sumsPath(), text);
}

void SegmentedyEncDecoder::truncateFront(std::uint64_t size) const noexcept
{
    try {
        Vek::basic_filebuf front;
        if (front.openInOutput(frontPath(), std::ios_base::in | std::ios_base::out | std::ios_base::binary))
            static_cast<void>(::ftruncate(front.fd(), static_cast<off_t>(size)));
    } catch (...) {
        // The next load finds the front longer than its segments and cuts it then.
    }
}

void SegmentedyEncDecoder::dissolveFront()
{
    Vek::basic_filebuf front;
    openStoreFile(front, frontPath(), std::ios_base::in);
    std::vector<char> buffer(65536);
    for (std::uint32_t i = 0; i < frontCount_; ++i) {
        Vek::basic_filebuf segment;
        const std::string path = Vek::joinPath(storeDirectory(), "part " + std::to_string(i + 1));
        openStoreFile(segment, path, std::ios_base::out | std::ios_base::trunc);
        for (std::uint64_t left = sums_[i].length; left > 0;) {
            const auto step = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
            if (front.sgetn(buffer.data(), step) != step || segment.sputn(buffer.data(), step) != step)
                VEK_THROW(Vek::WriteError);
            left -= static_cast<std::uint64_t>(step);
        }
        if (!segment.close())
            VEK_THROW(Vek::WriteError);
    }
    front.close();
    Vek::deleteFile(frontPath());
    frontCount_ = 0;
}

void SegmentedyEncDecoder::writeJoined()
{
    if (frontCount_ == 0) {
        SegmentedDecoder::writeJoined();
        return;
    }
    const std::uint64_t held = frontSize();
    try {
        Vek::basic_filebuf joined;
        openStoreFile(joined, frontPath(), std::ios_base::app);
        for (std::uint32_t i = frontCount_; i < total; ++i)
            appendSegment(i, joined);
        if (!joined.close())
            VEK_THROW(Vek::WriteError);
        Vek::moveOutputFile(frontPath(), joinedPath);
    } catch (...) {
        // The store stays as it was, so a later run can join it again.
        truncateFront(held);
        throw;
    }
}

void SegmentedyEncDecoder::verifyJoined(const std::string& path)
{
    Vek::deleteFile(sumsPath());
    const std::string stored = checksumPath();
    if (!Vek::exists(stored))
        return;
    std::string text;
    {
        Vek::basic_filebuf file;
        if (file.openInOutput(stored, std::ios_base::in | std::ios_base::binary))
            Vek::getline(file, text, 64);
    }
    Vek::deleteFile(stored);
    declaredCRC = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
    bool summed = sums_.size() >= total;
    std::uint32_t crc = 0;
    for (std::uint32_t i = 0; summed && i < total; ++i) {
        summed = sums_[i].known;
        crc = Vek::crc32Combine(crc, sums_[i].crc, sums_[i].length);
    }
    if (summed) {
        computedCRC = crc;
    } else {
        // Segments stored before their sums were kept: the joined file is read again.
        Vek::basic_filebuf joined;
        if (!joined.openInOutput(path, std::ios_base::in | std::ios_base::binary))
            VEK_THROW(Vek::OSError, errno, path);
        Vek::CRCbuf<Vek::CRC32> checked(&joined);
        Vek::basic_onullstream sink;
        Vek::copy(checked, *sink.rdbuf());
        computedCRC = checked.inputValue();
    }
    if (computedCRC != declaredCRC)
        warning(Vek::formatText("crcmismatchwarning", {path}));
}
