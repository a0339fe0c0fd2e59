// The base of split-post decoders: the segment store on disk, its index, and the join.
#include "SegmentedDecoder.h"
#include "VekText.h"

#include "ForwardingInterface.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekHeldDirectory.h"
#include "VekIncompleteFiles.h"
#include "VekStreams.h"
#include "Vekfilebuf.h"
#include "SegmentIndex.h"
#include "SubjectNumbering.h"
#include "VekCRC32.h"
#include "VekCRCbuf.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <optional>
#include <set>
#include <utility>
#include <sstream>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written just before the joined file is moved out of the store: its size, its name in the
// store and the name it is given; a fourth line, "decoded", once the joined file's decoding has
// ended. Present without the file in the store, it tells a later run that the post was joined and
// that the joined file's decoding (unless it says decoded) and the store's removal remain.
const char kJoiningName[] = "joining";
const char kDecodedLine[] = "decoded";
// The words that tell the post from another of its name.
const char kIdentityName[] = "identity";
constexpr std::size_t kJoiningLimit = 4096;

std::atomic<long long> gStoreWait{30000};

// The notes of joins whose joined files this thread is decoding (device and inode): a post of
// the same name inside one of them needs a store of its own.
thread_local std::set<std::pair<dev_t, ino_t>> tHeldNotes;

std::pair<dev_t, ino_t> identityOf(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return {};
    return {info.st_dev, info.st_ino};
}

// Counts the files the joined file's decoding writes, passing everything on.
class CountingInterface : public ForwardingInterface {
public:
    using ForwardingInterface::ForwardingInterface;
    std::string fileDecoded(const std::string& path, const std::string& type, bool open) override
    {
        ++files;
        return ForwardingInterface::fileDecoded(path, type, open);
    }
    int files = 0;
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

SegmentedDecoder::~SegmentedDecoder()
{
    if (note_ >= 0) {
        tHeldNotes.erase(identityOf(note_));
        ::close(note_);
    }
}

void SegmentedDecoder::setStoreWait(std::chrono::milliseconds wait)
{
    gStoreWait = wait.count();
}

std::size_t SegmentedDecoder::parseSubject(const std::string& subject, std::uint32_t& part, std::uint32_t& total)
{
    const std::optional<SubjectNumbering> numbering = SubjectNumbering::parse(subject);
    if (!numbering)
        return std::string::npos;
    part = numbering->part;
    total = numbering->total;
    return numbering->begin;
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
    baseName = Vek::trim(baseName);
    joinedPath = Vek::uniquePath(Vek::sanitiseFileName(baseName));
    postBase_ = baseName;
    baseName = Vek::storeDirectoryName(baseName);
    firstStore_ = baseName;
}

namespace {

std::map<std::string, std::string> identityWords(const std::string& text)
{
    std::map<std::string, std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        const std::size_t equals = word.find('=');
        if (equals != std::string::npos)
            words[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return words;
}

} // namespace

bool SegmentedDecoder::identitiesDiffer(const std::string& a, const std::string& b)
{
    const auto first = identityWords(a);
    for (const auto& [key, value] : identityWords(b)) {
        const auto found = first.find(key);
        if (found != first.end() && found->second != value)
            return true;
    }
    return false;
}

bool SegmentedDecoder::storeFits() const
{
    if (!index->loaded)
        return true;
    if (index->total != 0 && total != 0 && index->total != total)
        return false;
    return !identitiesDiffer(index->identity, postIdentity);
}

std::string SegmentedDecoder::ownStore() const
{
    Vek::CRC32 crc;
    crc.update(postIdentity.data(), postIdentity.size());
    char mark[16];
    std::snprintf(mark, sizeof mark, " [%08x]", crc.value());
    // Cut before the mark is added, so that a long name keeps it.
    std::string name = postBase_;
    std::size_t cut = std::min<std::size_t>(name.size(), 60);
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    name.resize(cut);
    return Vek::storeDirectoryName(name + mark);
}

void SegmentedDecoder::recordIdentity()
{
    if (postIdentity.empty())
        return;
    auto words = identityWords(index->identity);
    bool added = false;
    for (const auto& [key, value] : identityWords(postIdentity))
        added = words.emplace(key, value).second || added;
    if (!added)
        return;
    std::string text;
    for (const auto& [key, value] : words)
        text += (text.empty() ? "" : " ") + key + "=" + value;
    Vek::replaceFileAt(storeFd(), kIdentityName, text);
    index->identity = text;
}

bool SegmentedDecoder::isStoreOf(const std::string& name) const
{
    return Vek::storeDirectoryName(Vek::trim(name)) == firstStore_;
}

int SegmentedDecoder::rootFd() const
{
    return outputRoot ? outputRoot->fd() : AT_FDCWD;
}

std::string SegmentedDecoder::segmentName(std::uint32_t index)
{
    return "part " + std::to_string(index + 1);
}

bool SegmentedDecoder::openStore(bool& fresh)
{
    store_.open(rootFd(), storeDirectory(), storeDirectory(), std::chrono::milliseconds(gStoreWait.load()));
    for (int other = 0; !tHeldNotes.empty() && other < 1000; ++other) {
        struct stat note {};
        if (::fstatat(store_.fd(), kJoiningName, &note, AT_SYMLINK_NOFOLLOW) != 0 ||
            !tHeldNotes.contains({note.st_dev, note.st_ino}))
            break;
        // The store of a post whose joined file holds this one: the next free name.
        closeStore();
        baseName = Vek::uniqueDirectoryPath(baseName);
        store_.open(rootFd(), storeDirectory(), storeDirectory(), std::chrono::milliseconds(gStoreWait.load()));
    }
    index = SegmentIndex::forStore(store_);
    if (store_.foundWithoutLock() && leftOfJoinedPost())
        return false;
    // Whoever changed the store since this process held it may have been stopped half-way.
    const SegmentIndex::Load loaded = index->load(store_, kMaxSegments);
    if (loaded != SegmentIndex::Load::InStep) {
        if (recoverJoin())
            return false;
        store_.removeTemporaries();
    }
    fresh = !index->loaded;
    return true;
}

bool SegmentedDecoder::loadIndex()
{
    bool fresh = false;
    if (!openStore(fresh))
        return false;
    // Another post of this name holds the first store: this one has a store of its own, made
    // while the first is held, so that a part that comes once the first has gone still finds it.
    const std::string own = postIdentity.empty() ? std::string() : ownStore();
    const bool moved = !own.empty() && own != storeDirectory() &&
                       (fresh ? Vek::isDirectoryAt(rootFd(), own) : !storeFits());
    if (moved) {
        if (fresh && store_.list().size() == 1) {
            SegmentIndex::forget(store_);
            store_.removeAll();
        } else {
            Vek::makeDirectoryAt(rootFd(), own);
            closeStore();
        }
        index.reset();
        baseName = own;
        if (!openStore(fresh))
            return false;
    }
    if (!storeFits()) {
        warning(Vek::formatText("postmismatchwarning", {std::to_string(part), postName(), inputName}));
        return false;
    }
    if (index->loaded) {
        // The index is data on disk that anyone could have planted: its name is used only as a
        // plain file name in the output directory.
        joinedPath = Vek::sanitiseFileName(index->joinedName);
        if (index->total != 0) {
            total = index->total;
            checkNumbers();
        }
        storeLoaded();
    } else {
        index->clear();
        index->joinedName = joinedPath;
    }
    recordIdentity();
    index->grow(std::max<std::size_t>(total, part));
    return true;
}

bool SegmentedDecoder::leftOfJoinedPost()
{
    // The note of the join goes just before the folder: a run stopped in between leaves the
    // folder empty, and without the mark of a folder being made. The part came after the join.
    if (store_.foundBeingMade())
        return false;
    const std::vector<std::string> names = store_.list();
    if (names.size() != 1 || names[0] != Vek::LockedDirectory::kLockName)
        return false;
    constexpr std::string_view kSuffix = ".parts";
    std::string name = storeDirectory();
    if (name.ends_with(kSuffix))
        name.erase(name.size() - kSuffix.size());
    removeStore();
    warning(Vek::formatText("postjoinedwarning", {std::to_string(part), name}));
    return true;
}

struct SegmentedDecoder::JoinNote {
    std::string text;
    std::int64_t size = -1;
    std::string temporary;
    std::string name;
    bool decoded = false;
};

bool SegmentedDecoder::readNote(JoinNote& note) const
{
    if (!Vek::readFileAt(store_.fd(), kJoiningName, note.text, kJoiningLimit))
        return false;
    std::istringstream lines(note.text);
    std::string size, state;
    std::getline(lines, size);
    std::getline(lines, note.temporary);
    std::getline(lines, note.name);
    std::getline(lines, state);
    for (std::string* line : {&size, &note.temporary, &note.name, &state}) {
        if (!line->empty() && line->back() == '\r')
            line->pop_back();
    }
    note.size = std::strtoll(size.c_str(), nullptr, 10);
    // Data on disk: the name is used only as a plain file name in the output directory.
    note.name = Vek::sanitiseFileName(note.name);
    note.decoded = state == kDecodedLine;
    return true;
}

bool SegmentedDecoder::recoverJoin()
{
    JoinNote note;
    if (!readNote(note))
        return false;
    // The note is written only once every part is stored, and the index goes before it: a note
    // beside an index that lacks parts is none of the store's, and is not acted on.
    if (index->loaded && !index->complete())
        return false;
    const int fd = Vek::openFileAt(store_.fd(), kJoiningName, O_RDONLY);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another run is decoding the joined file, and removes the store after it.
        ::close(fd);
        warning(Vek::formatText("postjoinedwarning", {std::to_string(part), note.name}));
        return true;
    }
    const bool moved = !note.temporary.empty() && Vek::fileSizeAt(store_.fd(), note.temporary) < 0;
    if (!moved) {
        // Stopped before the joined file was moved: the segments are all there, the join comes again.
        ::close(fd);
        Vek::unlinkAt(store_.fd(), kJoiningName);
        index->loaded = false;
        index->load(store_, kMaxSegments);
        return false;
    }
    if (!note.decoded && Vek::fileSizeAt(rootFd(), note.name) == note.size) {
        // Joined and in place, but its decoding was stopped: this run decodes it, as the stopped
        // one would have done.
        warning(Vek::formatText("joinredecodedwarning", {note.name}));
        note_ = fd;
        tHeldNotes.insert(identityOf(note_));
        keepNoteOnly();
        joinedPath = note.name;
        completed_ = true;
        joined_ = joinedPath;
        return true;
    }
    // Joined and decoded (its decoding removes the joined file last): only the store was left.
    warning(Vek::formatText("postjoinedwarning", {std::to_string(part), note.name}));
    ::close(fd);
    removeStore();
    return true;
}

void SegmentedDecoder::storeChanged()
{
    index->changed(store_);
}

void SegmentedDecoder::closeStore()
{
    store_.close();
}

SegmentedDecoder::SegmentFile::SegmentFile(int store) : store_(store)
{
    const int fd = Vek::createTemporaryAt(store, name_);
    file_.attach(fd, std::ios_base::out | std::ios_base::binary);
}

SegmentedDecoder::SegmentFile::~SegmentFile()
{
    if (done_)
        return;
    file_.close();
    try {
        Vek::unlinkAt(store_, name_);
    } catch (const Vek::Error&) {
        // The next run that loads the store removes temporary files.
    }
}

std::string SegmentedDecoder::SegmentFile::keep()
{
    if (!file_.close())
        VEK_THROW(Vek::InternalError, "writeerror");
    done_ = true;
    return name_;
}

void SegmentedDecoder::SegmentFile::commit(const std::string& name)
{
    if (!file_.close())
        VEK_THROW(Vek::InternalError, "writeerror");
    // A segment that came before is replaced whole or not at all.
    Vek::renameAt(store_, name_, name);
    done_ = true;
}

void SegmentedDecoder::storeSegment()
{
    Vek::skipWhiteSpace(*source);
    SegmentFile file(storeFd());
    std::pair<std::uint32_t, std::uint64_t> measured;
    {
        Vek::CRCbuf<Measure> measuring(source);
        copySegment(file.buffer(), measuring);
        measured = measuring.inputValue();
    }
    file.commit(segmentName(part - 1));
    recordPart(part - 1, measured);
}

void SegmentedDecoder::recordPart(std::uint32_t index, std::pair<std::uint32_t, std::uint64_t> measured)
{
    this->index->setSum(storeFd(), index, {true, measured.first, measured.second});
}

bool SegmentedDecoder::checkParts(bool check)
{
    bool good = true;
    for (std::size_t i = index->frontCount; i < index->received.size(); ++i) {
        if (!index->received[i])
            continue;
        const auto number = static_cast<std::uint32_t>(i);
        const SegmentIndex::Sum& sum = index->sums[i];
        const std::int64_t size = Vek::fileSizeAt(storeFd(), segmentName(number));
        // Parts stored by earlier versions have no sums: only their presence is known.
        bool same = size >= 0 && (!sum.known || static_cast<std::uint64_t>(size) == sum.length);
        if (same && check && sum.known) {
            Vek::basic_filebuf file;
            openSegment(file, number);
            Vek::CRCbuf<Vek::CRC32> reading(&file);
            Vek::drain(reading);
            same = reading.inputValue() == sum.crc;
        }
        if (same)
            continue;
        good = false;
        index->setReceived(storeFd(), number, false);
        index->setSum(storeFd(), number, {});
        // A file gone is what a person who cleans up does; one that changed is said.
        if (size >= 0)
            warning(Vek::formatText("storepartwarning",
                                    {std::to_string(number + 1), postName(), storeDirectory()}));
    }
    return good;
}

bool SegmentedDecoder::isOwnFile(const std::string& name) const
{
    static const std::set<std::string> kOwnNames = {Vek::LockedDirectory::kLockName, "index", "sums", "crc32",
                                                    "front", kJoiningName, kIdentityName};
    if (kOwnNames.count(name) != 0 || name.starts_with(Vek::LockedDirectory::kTemporaryPrefix))
        return true;
    // A part is the store's while its index lists it, as big as it was stored.
    if (!index || !index->loaded || !name.starts_with("part "))
        return false;
    const std::string digits = name.substr(5);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
        digits[0] == '0')
        return false;
    const std::size_t number = std::stoul(digits);
    // Parts held in a front (yEnc) have no file of their own.
    if (number == 0 || number > index->received.size() || !index->received[number - 1] || number <= index->frontCount)
        return false;
    const SegmentIndex::Sum& sum = index->sums[number - 1];
    return !sum.known || Vek::fileSizeAt(storeFd(), name) == static_cast<std::int64_t>(sum.length);
}

void SegmentedDecoder::skipSegment(std::streambuf& in)
{
    Vek::drain(in);
}

void SegmentedDecoder::saveIndex()
{
    index->joinedName = joinedPath;
    if (total != 0 && index->total != total) {
        index->total = total;
        index->grow(total);
    }
    index->setReceived(storeFd(), part - 1, true);
    index->saveHeaderIfChanged(storeFd());
    index->changed(store_);
    storedNow_.push_back(part);
}

void SegmentedDecoder::openSegment(Vek::basic_filebuf& file, std::uint32_t index) const
{
    const std::string name = segmentName(index);
    const int fd = Vek::openFileAt(storeFd(), name, O_RDONLY);
    if (fd < 0) {
        const int error = errno;
        VEK_THROW(Vek::OSError, error, Vek::joinPath(storeDirectory(), name));
    }
    file.attach(fd, std::ios_base::in | std::ios_base::binary);
}

void SegmentedDecoder::joinIfComplete()
{
    if (!index->complete())
        return;
    // The index is the only truth, but a segment file may have been removed or changed since:
    // such a segment must come again rather than spoil the join.
    const bool kept = checkKept();
    if (!checkParts(true) || !kept) {
        index->changed(store_);
        return;
    }
    const std::string temporary = writeJoined();
    const std::int64_t size = Vek::fileSizeAt(storeFd(), temporary);
    // A file that appeared under the chosen name since the store began is not overwritten.
    std::string name = Vek::splitPath(joinedPath).name;
    for (int attempt = 0;; ++attempt) {
        Vek::replaceFileAt(storeFd(), kJoiningName,
                           std::to_string(size) + "\r\n" + temporary + "\r\n" + name + "\r\n");
        if (Vek::publishAt(storeFd(), temporary, rootFd(), name))
            break;
        if (attempt > 1000)
            VEK_THROW(Vek::OSError, EEXIST, name);
        name = Vek::uniquePath(name);
    }
    joinedPath = name;
    note_ = Vek::openFileAt(storeFd(), kJoiningName, O_RDONLY);
    if (note_ >= 0 && ::flock(note_, LOCK_EX | LOCK_NB) == 0) {
        tHeldNotes.insert(identityOf(note_));
        keepNoteOnly();
    } else {
        if (note_ >= 0)
            ::close(note_);
        note_ = -1;
        removeStore();
    }
    completed_ = true;
    joined_ = joinedPath;
}

void SegmentedDecoder::keepNoteOnly()
{
    // Only what the store wrote, the index that lists the parts last (a part file without an index
    // is never taken for the store's); anything else stays for removeStore to name.
    std::vector<std::string> own;
    for (const std::string& name : store_.list()) {
        if (name != Vek::LockedDirectory::kLockName && name != kJoiningName && isOwnFile(name))
            own.push_back(name);
    }
    std::stable_partition(own.begin(), own.end(), [](const std::string& name) { return name != "index"; });
    SegmentIndex::forget(store_);
    for (const std::string& name : own)
        Vek::unlinkAt(store_.fd(), name);
    if (index)
        index->clear();
    index.reset();
}

void SegmentedDecoder::finishStore() noexcept
{
    if (note_ < 0)
        return;
    tHeldNotes.erase(identityOf(note_));
    try {
        store_.open(rootFd(), storeDirectory(), storeDirectory(), std::chrono::milliseconds(gStoreWait.load()));
        struct stat held {};
        struct stat named {};
        const bool ours = ::fstat(note_, &held) == 0 &&
                          ::fstatat(store_.fd(), kJoiningName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        JoinNote note;
        if (ours && readNote(note)) {
            // From here on a stopped run leaves only the store's removal to the next.
            Vek::replaceFileAt(store_.fd(), kJoiningName, note.text + kDecodedLine + "\r\n");
            removeStore();
        } else if (store_.list() == std::vector<std::string>{Vek::LockedDirectory::kLockName}) {
            removeStore();
        } else {
            closeStore();
        }
    } catch (const std::exception&) {
        // The next run that comes with a part of the post finds the note and finishes.
        closeStore();
    }
    ::close(note_);
    note_ = -1;
}

void SegmentedDecoder::removeStore()
{
    // Only what the store wrote goes: the parts first, then the index that lists them (so that a
    // part file without an index is never taken for the store's), then the rest, and the note of
    // the join last: a run stopped in between finds the note and finishes the removal.
    std::vector<std::string> foreign;
    for (const std::string& name : store_.list()) {
        if (!isOwnFile(name))
            foreign.push_back(name);
        else if (name.starts_with("part "))
            Vek::unlinkAt(storeFd(), name);
    }
    Vek::unlinkAt(storeFd(), "index");
    const std::string shown = storeDirectory();
    SegmentIndex::forget(store_);
    store_.removeAll(kJoiningName, foreign);
    if (index)
        index->clear();
    index.reset();
    if (!foreign.empty()) {
        std::sort(foreign.begin(), foreign.end());
        std::string names;
        for (const std::string& name : foreign)
            names += (names.empty() ? "\"" : ", \"") + name + "\"";
        warning(Vek::formatText("storeforeignwarning", {shown, names}));
    }
}

std::string SegmentedDecoder::writeJoined()
{
    SegmentFile joined(storeFd());
    writePrologue(joined.buffer());
    for (std::uint32_t i = 0; i < total; ++i)
        appendSegment(i, joined.buffer());
    return joined.keep();
}

void SegmentedDecoder::writePrologue(std::streambuf&) {}

void SegmentedDecoder::verifyJoined(const std::string&) {}

void SegmentedDecoder::appendSegment(std::uint32_t index, std::streambuf& out)
{
    if (interface)
        interface->progress(index * 100.0 / static_cast<double>(total));
    Vek::basic_filebuf segment;
    openSegment(segment, index);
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
    // What the joined file's decoding leaves half-written is told apart from the job's own.
    std::vector<Vek::IncompleteFile> before = Vek::takeIncompleteFiles();
    try {
        Decoder joined(*this, path);
        ++joined.joins;
        joined.interface = &counter;
        joined.decode();
        joined.close();
        decoded = counter.files > 0;
    } catch (const CancelError&) {
        Vek::restoreIncompleteFiles(std::move(before));
        reportFile(path, "", true);
        throw;
    } catch (const Vek::InternalError& error) {
        // Joined data that is no format we know is the result as it is; anything that failed
        // inside a format is told, and what it left half-written goes: the joined file holds it all.
        if (error.key() != "unknownformaterror") {
            for (const Vek::IncompleteFile& file : Vek::takeIncompleteFiles())
                file.remove();
            warning(Vek::formatText("joineddecodewarning", {postName(), error.what()}));
        }
    } catch (const std::exception& error) {
        for (const Vek::IncompleteFile& file : Vek::takeIncompleteFiles())
            file.remove();
        warning(Vek::formatText("joineddecodewarning", {postName(), error.what()}));
    }
    Vek::restoreIncompleteFiles(std::move(before));
    // Decoding that wrote nothing, or failed, leaves the joined file as the result too.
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
    whole_ = decodeWhole();
    if (whole_)
        return;
    // Parts of one post come in mails that are each written into a folder of their own: the
    // store and the joined file belong to the output directory, where they can meet.
    const Vek::HeldDirectoryScope root(outputRoot.get());
    try {
        decodeSegment();
    } catch (...) {
        // What is on disk may now differ from what is held in memory: the next part reads it.
        if (index)
            index->loaded = false;
        // Segments stored before the failure stay in the store: they are told all the same.
        takeStoredReport();
        closeStore();
        reportStored();
        throw;
    }
    takeStoredReport();
    closeStore();
    reportStored();
    if (!joined_.empty()) {
        // The store, left with the note of the join, goes once the joined file is decoded, or
        // kept as it is when that fails.
        try {
            verifyJoined(joined_);
            decodeJoined(joined_);
        } catch (...) {
            finishStore();
            throw;
        }
        finishStore();
    }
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
    if (!completed_ && index)
        stored_.missingCount = index->missing(stored_.missing, SegmentIndex::kShownMissingRanges);
    try {
        stored_.store = Vek::joinPath(outputRoot ? outputRoot->path() : Vek::currentDirectory(), storeDirectory());
    } catch (const Vek::Error&) {
        stored_.store = storeDirectory();
    }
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
    storeSegment();
    saveIndex();
    joinIfComplete();
}
