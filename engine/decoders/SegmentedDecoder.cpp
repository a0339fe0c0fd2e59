// The base of split-post decoders: one segment per run into the post's store, and the join.
#include "SegmentedDecoder.h"

#include "ForwardingInterface.h"
#include "SegmentStore.h"
#include "SubjectNumbering.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekOutputFolder.h"
#include "VekIncompleteFiles.h"
#include "VekStreams.h"
#include "VekText.h"

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <utility>

namespace {

// Counts the files the joined file's decoding writes, passing everything on.
class CountingInterface : public ForwardingInterface {
public:
    using ForwardingInterface::ForwardingInterface;
    std::string fileDecodedIn(const Vek::OutputFolder& folder, const std::string& path, const std::string& type,
                              bool open) override
    {
        ++files;
        return ForwardingInterface::fileDecodedIn(folder, path, type, open);
    }
    int files = 0;
};

// Makes the job's folder the decoder's while it lives: parts of one post come in mails that are
// each written into a folder of their own, and the store and the joined file belong to the job's
// folder, where they can meet.
class AtRoot {
public:
    explicit AtRoot(DecodeContext& context) : context_(context), saved_(context.folder) { context.folder = context.root; }
    ~AtRoot() { context_.folder = saved_; }
    AtRoot(const AtRoot&) = delete;
    AtRoot& operator=(const AtRoot&) = delete;

private:
    DecodeContext& context_;
    std::shared_ptr<const Vek::OutputFolder> saved_;
};

} // namespace

SegmentedDecoder::SegmentedDecoder(Decoder& parent, std::streambuf* input, const std::string& subject)
    : Decoder(parent, input, 0)
{
    const std::optional<SubjectNumbering> numbering = SubjectNumbering::parse(subject);
    if (!numbering)
        VEK_THROW(Vek::InternalError, "badsegmentedsubjecterror", subject);
    part = numbering->part;
    total = numbering->total;
    baseName = numbering->name;
    // Every mail of a post numbers its count the same.
    if (total != 0)
        postIdentity = "total=" + std::to_string(total);
    const AtRoot root(context);
    setupStore();
}

SegmentedDecoder::SegmentedDecoder(Decoder& parent, std::streambuf* input, const std::string& identity,
                                   std::uint32_t part, std::uint32_t total)
    : Decoder(parent, input, 0), baseName(identity), total(total), part(part)
{
    const AtRoot root(context);
    setupStore();
}

SegmentedDecoder::SegmentedDecoder(Decoder& parent, std::streambuf* input) : Decoder(parent, input, 0) {}

SegmentedDecoder::~SegmentedDecoder() = default;

SegmentStore::Root SegmentedDecoder::storeRoot() const
{
    return {context.root->fd(), context.root->path()};
}

SegmentStore::Calls SegmentedDecoder::storeCalls()
{
    return {[this](const std::string& text) { warning(text); },
            [this](const std::string& name) { return context.root->uniquePath(name); },
            [this](const std::string& name) { return context.root->uniqueDirectoryPath(name); }};
}

void SegmentedDecoder::setStoreWait(std::chrono::milliseconds wait)
{
    SegmentStore::setWait(wait);
}

void SegmentedDecoder::checkNumbers() const
{
    SegmentStore::checkNumbers(part, total);
}

void SegmentedDecoder::setupStore()
{
    checkNumbers();
    baseName = Vek::trim(baseName);
    joinedPath = folder().uniquePath(Vek::sanitiseFileName(baseName));
}

bool SegmentedDecoder::loadIndex()
{
    store_.name(baseName, postIdentity);
    return store_.open(part, total, joinedPath, context.inputName);
}

void SegmentedDecoder::skipSegment(std::streambuf& in)
{
    Vek::drain(in);
}

void SegmentedDecoder::saveIndex()
{
    store_.record(part - 1, total, joinedPath);
    storedNow_.push_back(part);
}

void SegmentedDecoder::joinIfComplete()
{
    const auto prologue = [this](std::streambuf& out) { writePrologue(out); };
    const auto append = [this](std::uint32_t index, std::streambuf& in, std::streambuf& out) {
        appendSegment(index, in, out);
    };
    if (store_.join(joinedPath, prologue, append)) {
        joinedPath = store_.joined();
        completed_ = true;
    }
}

void SegmentedDecoder::writePrologue(std::streambuf&) {}

void SegmentedDecoder::verifyJoined(const std::string&) {}

void SegmentedDecoder::appendSegment(std::uint32_t index, std::streambuf& in, std::streambuf& out)
{
    if (interface)
        interface->progress(index * 100.0 / static_cast<double>(total));
    bool ended = false;
    Vek::copy(in, out, &ended);
    if (!ended)
        VEK_THROW(Vek::WriteError);
}

void SegmentedDecoder::decodeJoined(const std::string& path)
{
    // Each level of joins copies what is left of the data: a fragment whose joined message is a
    // complete fragment again, and so on, would cost the input's size for every level.
    if (context.joins >= kMaxJoins) {
        reportFile(path, "", true);
        warning(Vek::formatText("joinnestingwarning", {decodedName}));
        return;
    }
    CountingInterface counter(interface);
    bool decoded = false;
    // What the joined file's decoding leaves half-written is told apart from the job's own.
    std::vector<Vek::IncompleteFile> before = folder().incompleteFiles().take();
    try {
        Decoder joined(*this, folder().absolutePath(path));
        ++joined.context.joins;
        joined.interface = &counter;
        joined.decode();
        joined.close();
        decoded = counter.files > 0;
    } catch (const CancelError&) {
        folder().incompleteFiles().restore(std::move(before));
        reportFile(path, "", true);
        throw;
    } catch (const Vek::InternalError& error) {
        // Joined data that is no format we know is the result as it is; anything that failed
        // inside a format is told, and what it left half-written goes: the joined file holds it all.
        if (error.key() != "unknownformaterror") {
            for (const Vek::IncompleteFile& file : folder().incompleteFiles().take())
                file.remove();
            warning(Vek::formatText("joineddecodewarning", {postName(), error.what()}));
        }
    } catch (const std::exception& error) {
        for (const Vek::IncompleteFile& file : folder().incompleteFiles().take())
            file.remove();
        warning(Vek::formatText("joineddecodewarning", {postName(), error.what()}));
    }
    folder().incompleteFiles().restore(std::move(before));
    // Decoding that wrote nothing, or failed, leaves the joined file as the result too.
    if (decoded)
        folder().remove(path);
    else
        reportFile(path, "", true);
}

std::string SegmentedDecoder::postName() const
{
    return Vek::splitPath(joinedPath).name;
}

void SegmentedDecoder::decode()
{
    whole_ = decodeWhole();
    if (whole_)
        return;
    const AtRoot root(context);
    try {
        decodeSegment();
    } catch (...) {
        // Segments stored before the failure stay in the store: they are told all the same.
        takeStoredReport();
        // What is on disk may now differ from what is held in memory: the next part reads it.
        store_.close(true);
        reportStored();
        throw;
    }
    takeStoredReport();
    store_.close();
    reportStored();
    const std::string joined = store_.joined();
    if (joined.empty())
        return;
    // A join that a stopped run left is this run's to decode.
    joinedPath = joined;
    completed_ = true;
    // The store, left with the note of the join, goes once the joined file is decoded, or
    // kept as it is when that fails.
    try {
        verifyJoined(joined);
        decodeJoined(joined);
    } catch (...) {
        store_.finish();
        throw;
    }
    store_.finish();
}

void SegmentedDecoder::takeStoredReport()
{
    if (storedNow_.empty())
        return;
    // The segments of one input come in any order, and one may come twice.
    std::sort(storedNow_.begin(), storedNow_.end());
    for (const std::uint32_t number : storedNow_) {
        Interface::PartRanges& parts = stored_.parts;
        if (!parts.empty() && parts.back().second + 1 >= number)
            parts.back().second = number;
        else
            parts.emplace_back(number, number);
    }
    storedNow_.clear();
    stored_.post = postName();
    stored_.total = total;
    stored_.completed = completed_;
    if (!completed_ && store_.hasIndex())
        stored_.missingCount = store_.index().missing(stored_.missing, SegmentIndex::kShownMissingRanges);
    stored_.store = store_.shownFolder();
}

void SegmentedDecoder::reportStored()
{
    if (stored_.parts.empty())
        return;
    const Interface::StoredPart stored = std::move(stored_);
    stored_ = {};
    if (interface)
        interface->partStored(stored);
}

void SegmentedDecoder::decodeSegment()
{
    if (!loadIndex()) {
        skipSegment(*source);
        return;
    }
    // The rest of the input, from its first non-white-space byte, becomes the segment's file.
    Vek::skipWhiteSpace(*source);
    store_.put(part - 1, *source);
    saveIndex();
    joinIfComplete();
}
