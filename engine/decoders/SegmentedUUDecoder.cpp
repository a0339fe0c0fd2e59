// One segment of a UU file split over several mails: its decoded bytes go into the store.
#include "SegmentedUUDecoder.h"

#include "UUDecoder.h"
#include "UUstreambuf.h"
#include "SegmentStore.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekStreams.h"
#include "Vekfilebuf.h"
#include "Vekrewindstreambuf.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <sstream>

namespace {

constexpr std::size_t kLineLimit = 1024;

// The rest of a begin line after "begin", the mode and the blanks that follow it.
std::string declaredName(const std::string& line)
{
    std::size_t i = 0;
    for (int word = 0; word < 2; ++word) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
    }
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    std::size_t end = line.size();
    while (end > i && std::isspace(static_cast<unsigned char>(line[end - 1])))
        --end;
    return line.substr(i, end - i);
}

} // namespace

SegmentedUUDecoder::SegmentedUUDecoder(Decoder& parent, std::streambuf* input, const std::string& subject)
    : SegmentedDecoder(parent, input, subject)
{
}

SegmentedUUDecoder::~SegmentedUUDecoder() = default;

bool SegmentedUUDecoder::isBeginLine(const std::string& line)
{
    std::istringstream words(line);
    std::string begin, mode, name;
    if (!(words >> begin >> mode >> name))
        return false;
    return begin == "begin" &&
           std::all_of(mode.begin(), mode.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool SegmentedUUDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    Vek::skipWhiteSpace(input);
    std::string l1, l2, l3;
    Vek::getline(input, l1, kLineLimit);
    Vek::getline(input, l2, kLineLimit);
    Vek::getline(input, l3, kLineLimit);
    // A gateway's junk or empty line after the begin line is skipped by the stream, as in a whole file.
    return (isBeginLine(l1) && (UUstreambuf::isBodyLine(l2) || UUstreambuf::isBodyLine(l3))) ||
           (isBeginLine(l2) && UUstreambuf::isBodyLine(l3)) || UUstreambuf::isBodyLine(l1) ||
           UUstreambuf::isBodyLine(l2);
}

bool SegmentedUUDecoder::decodeWhole()
{
    Vek::skipWhiteSpace(*source);
    // Look at the first two lines, then read them again up to where the body starts.
    lines_ = std::make_unique<Vek::rewindstreambuf>(source);
    std::string first, second;
    Vek::getline(*lines_, first, kLineLimit);
    Vek::getline(*lines_, second, kLineLimit);
    int skip = 0;
    if (isBeginLine(first)) {
        skip = 1;
        name_ = declaredName(first);
    } else if (!UUstreambuf::isBodyLine(first)) {
        // One stray line before the begin or body line is dropped.
        skip = isBeginLine(second) ? 2 : 1;
        if (skip == 2)
            name_ = declaredName(second);
    }
    lines_->stopRecording();
    std::string skipped;
    for (int i = 0; i < skip; ++i)
        Vek::getline(*lines_, skipped, kLineLimit);
    if (name_.empty())
        return false;

    // A begin line: decoded here, where a whole file belongs; whether it is whole shows at its end.
    // Into a file without a name while that is open: the first part of a post, stopped half-way,
    // must not leave its bytes under the file's name.
    const int unnamed = folder().openUnnamedFile();
    std::string path;
    Vek::basic_filebuf written;
    if (unnamed >= 0) {
        const int reader = ::fcntl(unnamed, F_DUPFD_CLOEXEC, 0);
        if (reader < 0) {
            const int error = errno;
            ::close(unnamed);
            VEK_THROW(Vek::OSError, error, name_);
        }
        written.attach(unnamed, std::ios_base::out | std::ios_base::binary);
        decoded_.attach(reader, std::ios_base::in | std::ios_base::binary);
    } else {
        path = folder().reserveUniquePath(Vek::sanitiseFileName(name_));
        if (!written.open(folder(), path, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary))
            VEK_THROW(Vek::OSError, errno, path);
    }
    std::string readPast;
    {
        UUstreambuf body(lines_.get());
        body.stopAtEmptyLine();
        bool ended = false;
        Vek::copy(body, written, &ended);
        if (!ended || !written.close())
            VEK_THROW(Vek::WriteError);
        damaged_ = body.skippedLines();
        readPast = body.takeReadPast();
    }
    lines_->unread(readPast);
    Vek::skipWhiteSpace(*lines_);
    // The end keyword, as the whole-file decoder takes it; a post of one part has nothing to wait
    // for: the file is what its block holds, cut short.
    const bool ended = Vek::nextStartsWith(*lines_, "end");
    if (ended || total == 1) {
        if (ended)
            Vek::readWord(*lines_, 3);
        releaseLines();
        if (decoded_.is_open()) {
            path = folder().nameFile(decoded_.fd(), Vek::sanitiseFileName(name_));
            decoded_.close();
        }
        reportFile(path, "", true);
        sayDamaged();
        if (!ended)
            warning(Vek::formatText("incompletewarning", {decodedName}));
        return true;
    }
    // The first part of a post: its bytes go to the store, and the name is free again.
    if (decoded_.is_open()) {
        decoded_.pubseekpos(0, std::ios_base::in);
    } else {
        if (!decoded_.open(folder(), path, std::ios_base::in | std::ios_base::binary))
            VEK_THROW(Vek::OSError, errno, path);
        folder().remove(path);
    }
    return false;
}

void SegmentedUUDecoder::releaseLines()
{
    if (!lines_ || lines_->replayLeft() == 0)
        return;
    const std::string rest = lines_->takeReplay();
    lines_.reset();
    UUDecoder::giveBack(*source, rest);
}

void SegmentedUUDecoder::sayDamaged()
{
    if (damaged_ != 0)
        warning(Vek::formatText("uuskippedlineswarning", {decodedName, std::to_string(damaged_)}));
}

void SegmentedUUDecoder::decodeSegment()
{
    if (!loadIndex()) {
        // A first part was read whole already; the others are read to their end.
        if (!decoded_.is_open())
            skipSegment(*lines_);
        releaseLines();
        return;
    }
    if (!name_.empty())
        joinedPath = folder().uniquePath(Vek::sanitiseFileName(name_));

    std::uint64_t damaged = damaged_;
    if (decoded_.is_open()) {
        store().put(part - 1, decoded_);
        decoded_.close();
    } else {
        std::string readPast;
        {
            UUstreambuf body(lines_.get());
            body.stopAtEmptyLine();
            store().put(part - 1, body);
            damaged = body.skippedLines();
            readPast = body.takeReadPast();
        }
        lines_->unread(readPast);
    }
    // Lines a gateway spoiled are skipped as in a whole file, and said.
    if (damaged != 0)
        warning(Vek::formatText("uuskippedlineswarning", {postName(), std::to_string(damaged)}));
    // The last segment's end line goes with it, not into the text of its mail.
    Vek::skipWhiteSpace(*lines_);
    if (Vek::nextStartsWith(*lines_, "end\n") || Vek::nextStartsWith(*lines_, "end\r"))
        Vek::readWord(*lines_, 3);
    releaseLines();
    saveIndex();
    joinIfComplete();
}
