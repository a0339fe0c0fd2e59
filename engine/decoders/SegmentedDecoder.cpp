// The base of split-post decoders: the segment store on disk, its index, and the join.
#include "SegmentedDecoder.h"
#include "VekText.h"

#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekHeldDirectory.h"
#include "VekStreams.h"
#include "Vekfilebuf.h"

#include <cerrno>

namespace {

// Only sane lines of an index are read; anything longer is not one we wrote.
constexpr std::size_t kIndexLineLimit = 4096;

// The decimal number at the start of text after leading white space; 0 without digits.
std::uint64_t leadingNumber(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value > UINT64_MAX / 20 ? UINT64_MAX : value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    return value;
}

// Counts the files the joined file's decoding writes, passing everything on.
class CountingInterface : public Coder::Interface {
public:
    explicit CountingInterface(Coder::Interface* next) : next_(next) {}
    std::string fileDecoded(const std::string& path, const std::string& type, bool open) override
    {
        ++files;
        return next_ ? next_->fileDecoded(path, type, open) : path;
    }
    void progress(double percent) override
    {
        if (next_)
            next_->progress(percent);
    }
    void warning(const std::string& text) override
    {
        if (next_)
            next_->warning(text);
    }
    void partStored(const std::string& post) override
    {
        if (next_)
            next_->partStored(post);
    }
    int files = 0;

private:
    Coder::Interface* next_;
};

void openStoreFile(Vek::basic_filebuf& file, const std::string& path, std::ios_base::openmode mode)
{
    // Store files are opened like output files: inside the output directory, never through a link.
    if (!file.openInOutput(path, mode | std::ios_base::binary))
        VEK_THROW(Vek::OSError, errno, path);
}

void closeStoreFile(Vek::basic_filebuf& file)
{
    if (!file.close())
        VEK_THROW(Vek::WriteError);
}

} // namespace

SegmentedDecoder::SegmentedDecoder(Decoder& parent, std::streambuf* input, const std::string& subject)
    : Decoder(parent, input, 0)
{
    const std::size_t at = parseSubject(subject, part, total);
    if (at == std::string::npos)
        VEK_THROW(Vek::InternalError, "badsegmentedsubjecterror", subject);
    baseName = subject.substr(0, at);
    const Vek::HeldDirectoryScope store(outputRoot.get());
    setupStore();
}

SegmentedDecoder::SegmentedDecoder(Decoder& parent, std::streambuf* input, const std::string& identity,
                                   std::uint32_t part, std::uint32_t total)
    : Decoder(parent, input, 0), baseName(identity), total(total), part(part)
{
    const Vek::HeldDirectoryScope store(outputRoot.get());
    setupStore();
}

SegmentedDecoder::SegmentedDecoder(Decoder& parent, std::streambuf* input) : Decoder(parent, input, 0) {}

std::size_t SegmentedDecoder::parseSubject(const std::string& subject, std::uint32_t& part, std::uint32_t& total)
{
    const std::size_t slash = subject.rfind('/');
    if (slash == std::string::npos)
        return std::string::npos;
    const auto qualifies = [&](char open, char close) {
        const std::size_t o = subject.rfind(open);
        const std::size_t c = subject.rfind(close);
        return o != std::string::npos && c != std::string::npos && o < slash && c > slash ? o : std::string::npos;
    };
    std::size_t open = qualifies('[', ']');
    char close = ']';
    if (open == std::string::npos) {
        open = qualifies('(', ')');
        close = ')';
    }
    if (open == std::string::npos)
        return std::string::npos;
    const std::size_t closing = subject.rfind(close);
    if (slash - open - 1 > 3 || closing - slash - 1 > 3)
        return std::string::npos;
    part = static_cast<std::uint32_t>(leadingNumber(subject.substr(open + 1, slash - open - 1)));
    total = static_cast<std::uint32_t>(leadingNumber(subject.substr(slash + 1, closing - slash - 1)));
    return open;
}

bool SegmentedDecoder::isSegmentedSubject(const std::string& subject)
{
    std::uint32_t part = 0;
    std::uint32_t total = 0;
    return parseSubject(subject, part, total) != std::string::npos;
}

void SegmentedDecoder::checkNumbers() const
{
    // A part 0 has no place in the store, and numbers beyond any real post would only make the
    // index huge: both are refused before anything is written.
    if (part == 0 || part > kMaxSegments)
        VEK_THROW(Vek::InternalError, "badsegmentnumbererror", std::to_string(part));
    if (total > kMaxSegments)
        VEK_THROW(Vek::InternalError, "badsegmentnumbererror", std::to_string(total));
    if (total != 0 && part > total)
        VEK_THROW(Vek::InternalError, "badsegmentnumbererror", std::to_string(part) + "/" + std::to_string(total));
}

void SegmentedDecoder::setupStore()
{
    checkNumbers();
    received.assign(total ? total : part, 0);
    baseName = Vek::trim(baseName);
    joinedPath = Vek::uniquePath(Vek::sanitiseFileName(baseName));
    baseName = Vek::sanitiseFileName(baseName + ".parts");
    segmentPath = Vek::joinPath(baseName, "part " + std::to_string(part));
    indexPath = Vek::joinPath(baseName, "index");
}

void SegmentedDecoder::loadIndex()
{
    if (Vek::exists(indexPath)) {
        Vek::basic_filebuf index;
        openStoreFile(index, indexPath, std::ios_base::in);
        std::string line;
        Vek::getline(index, line, kIndexLineLimit);
        // The index is data on disk that anyone could have planted: its name is used only as a
        // plain file name in the output directory.
        joinedPath = Vek::sanitiseFileName(line);
        Vek::getline(index, line, kIndexLineLimit);
        const std::uint64_t stored = leadingNumber(line);
        if (stored > kMaxSegments)
            VEK_THROW(Vek::InternalError, "badsegmentnumbererror", std::to_string(stored));
        if (stored != 0) {
            total = static_cast<std::uint32_t>(stored);
            checkNumbers();
            received.resize(std::max<std::size_t>(received.size(), total), 0);
        }
        // Every entry counts, also those past this segment's number while the total is unknown:
        // part 2 stored before part 1 must not be forgotten when part 1 comes.
        for (std::size_t i = 0; i < kMaxSegments && !Vek::atEnd(index); ++i) {
            Vek::getline(index, line, kIndexLineLimit);
            if (i >= received.size())
                received.resize(i + 1, 0);
            received[i] = leadingNumber(line) != 0 ? 1 : 0;
        }
    }
    if (part > received.size())
        received.resize(part, 0);
    received[part - 1] = 1;
    Vek::makeOutputDirectories(storeDirectory());
}

void SegmentedDecoder::storeSegment()
{
    Vek::skipWhiteSpace(*source);
    Vek::basic_filebuf file;
    openStoreFile(file, segmentPath, std::ios_base::out | std::ios_base::trunc);
    copySegment(file, *source);
    closeStoreFile(file);
}

void SegmentedDecoder::saveIndex()
{
    std::string text = joinedPath + "\r\n" + std::to_string(total) + "\r\n";
    for (int entry : received)
        text += std::to_string(entry) + "\r\n";
    Vek::rewriteOutputFile(indexPath, text);
    if (interface)
        interface->partStored(postName());
}

void SegmentedDecoder::joinIfComplete()
{
    if (total == 0)
        return;
    for (int entry : received) {
        if (entry == 0)
            return;
    }
    // A file that appeared under the chosen name since the store began is not overwritten.
    if (Vek::exists(joinedPath))
        joinedPath = Vek::uniquePath(joinedPath);
    writeJoined();
    verifyJoined(joinedPath);
    removeStore();
    completed_ = true;
    decodeJoined(joinedPath);
}

void SegmentedDecoder::removeStore()
{
    for (std::size_t i = 1; i <= received.size(); ++i)
        Vek::deleteFile(Vek::joinPath(storeDirectory(), "part " + std::to_string(i)));
    Vek::deleteFile(indexPath);
    Vek::deleteFile(storeDirectory());
}

void SegmentedDecoder::writeJoined()
{
    try {
        Vek::basic_filebuf joined;
        openStoreFile(joined, joinedPath, std::ios_base::out | std::ios_base::trunc);
        writePrologue(joined);
        for (std::uint32_t i = 0; i < total; ++i)
            appendSegment(i, joined);
        closeStoreFile(joined);
    } catch (...) {
        // The segments stay in the store, so a later run can join them again.
        Vek::deleteFile(joinedPath);
        throw;
    }
}

void SegmentedDecoder::writePrologue(std::streambuf&) {}

void SegmentedDecoder::verifyJoined(const std::string&) {}

void SegmentedDecoder::appendSegment(std::uint32_t index, std::streambuf& out)
{
    if (interface)
        interface->progress(index * 100.0 / static_cast<double>(received.size()));
    Vek::basic_filebuf segment;
    openStoreFile(segment, Vek::joinPath(storeDirectory(), "part " + std::to_string(index + 1)), std::ios_base::in);
    copySegment(out, segment);
}

void SegmentedDecoder::copySegment(std::streambuf& out, std::streambuf& in)
{
    bool ended = false;
    Vek::copy(in, out, &ended);
    if (!ended)
        VEK_THROW(Vek::WriteError);
}

void SegmentedDecoder::decodeJoined(const std::string& path)
{
    // Each level of joins copies what is left of the data: a fragment whose joined message is a
    // complete fragment again, and so on, would cost the input's size for every level.
    if (joins >= kMaxJoins) {
        reportFile(path, "", true);
        warning(Vek::formatText("joinnestingwarning", {decodedName}));
        return;
    }
    CountingInterface counter(interface);
    bool decoded = false;
    try {
        Decoder joined(*this, path);
        ++joined.joins;
        joined.interface = &counter;
        joined.decode();
        joined.close();
        decoded = counter.files > 0;
    } catch (const std::exception&) {
        // The joined data is the result when nothing inside it can be decoded.
    }
    // Decoding that wrote nothing leaves the joined file as the result too.
    if (decoded)
        Vek::deleteFile(path);
    else
        reportFile(path, "", true);
}

std::string SegmentedDecoder::postName() const
{
    return Vek::splitPath(joinedPath).name;
}

void SegmentedDecoder::decode()
{
    // Parts of one post come in mails that are each written into a folder of their own: the
    // store and the joined file belong to the output directory, where they can meet.
    const Vek::HeldDirectoryScope store(outputRoot.get());
    decodeSegment();
}

void SegmentedDecoder::decodeSegment()
{
    loadIndex();
    storeSegment();
    saveIndex();
    joinIfComplete();
}
