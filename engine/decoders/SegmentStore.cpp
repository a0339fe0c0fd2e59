// The segment store of one split post: open, put, join, remove, and recovery after a kill.
#include "SegmentStore.h"

#include "SegmentIdentity.h"
#include "SegmentJoinNote.h"
#include "VekCRC32.h"
#include "VekCRCbuf.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekStreams.h"
#include "VekText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kIndexName[] = "index";
const char kIdentityName[] = "identity";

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

// What a stored part is checked by later: the CRC-32 and the count of its bytes.
struct Measure {
    void update(const char* data, std::size_t n)
    {
        crc.update(data, n);
        length += n;
    }
    SegmentIndex::Sum value() const { return {true, crc.value(), length}; }
    Vek::CRC32 crc;
    std::uint64_t length = 0;
};

} // namespace

void SegmentStore::setWait(std::chrono::milliseconds wait)
{
    gStoreWait = wait.count();
}

void SegmentStore::checkNumbers(std::uint32_t part, std::uint32_t total)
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

std::string SegmentStore::partName(std::uint32_t index)
{
    return "part " + std::to_string(index + 1);
}

SegmentStore::SegmentStore(Root root, Calls calls) : root_(std::move(root)), calls_(std::move(calls)), front_(*this) {}

SegmentStore::~SegmentStore()
{
    if (note_ >= 0) {
        tHeldNotes.erase(identityOf(note_));
        ::close(note_);
    }
}

void SegmentStore::warn(const std::string& key, std::initializer_list<Vek::FormatArg> args) const
{
    if (calls_.warning)
        calls_.warning(Vek::formatText(key, args));
}

void SegmentStore::name(const std::string& post, const std::string& identity)
{
    post_ = Vek::trim(post);
    identity_ = identity;
    folder_ = Vek::storeDirectoryName(post_);
    first_ = folder_;
}

std::string SegmentStore::shownFolder() const
{
    return root_.shown.empty() ? folder_ : Vek::joinPath(root_.shown, folder_);
}

bool SegmentStore::isStoreOf(const std::string& post) const
{
    return Vek::storeDirectoryName(Vek::trim(post)) == first_;
}

void SegmentStore::lock()
{
    store_.open(root_.fd, folder_, folder_, std::chrono::milliseconds(gStoreWait.load()));
}

void SegmentStore::close(bool drop)
{
    if (drop && index_)
        index_->loaded = false;
    store_.close();
}

void SegmentStore::changed()
{
    index_->changed(store_);
}

bool SegmentStore::fits(std::uint32_t total) const
{
    if (!index_->loaded)
        return true;
    if (index_->total != 0 && total != 0 && index_->total != total)
        return false;
    return !SegmentIdentity::differ(index_->identity, identity_);
}

void SegmentStore::recordIdentity()
{
    std::string words = index_->identity;
    if (identity_.empty() || !SegmentIdentity::merge(words, identity_))
        return;
    Vek::replaceFileAt(fd(), kIdentityName, words);
    index_->identity = words;
}

bool SegmentStore::openFolder(bool& fresh, std::uint32_t part)
{
    lock();
    for (int other = 0; !tHeldNotes.empty() && other < 1000; ++other) {
        struct stat note {};
        if (::fstatat(fd(), SegmentJoinNote::kName, &note, AT_SYMLINK_NOFOLLOW) != 0 ||
            !tHeldNotes.contains({note.st_dev, note.st_ino}))
            break;
        // The store of a post whose joined file holds this one: the next free name.
        store_.close();
        folder_ = calls_.freeFolderName(folder_);
        lock();
    }
    index_ = SegmentIndex::forStore(store_);
    if (store_.foundWithoutLock() && leftOfJoinedPost(part))
        return false;
    // Whoever changed the store since this process held it may have been stopped half-way.
    if (index_->load(store_, kMaxSegments) != SegmentIndex::Load::InStep) {
        if (recoverJoin(part))
            return false;
        store_.removeTemporaries();
    }
    fresh = !index_->loaded;
    return true;
}

bool SegmentStore::open(std::uint32_t part, std::uint32_t& total, std::string& joinedName, const std::string& inputName)
{
    bool fresh = false;
    if (!openFolder(fresh, part))
        return false;
    // Another post of this name holds the first store: this one has a store of its own, made
    // while the first is held, so that a part that comes once the first has gone still finds it.
    const std::string own = identity_.empty() ? std::string() : SegmentIdentity::folderName(post_, identity_);
    const bool moved =
        !own.empty() && own != folder_ && (fresh ? Vek::isDirectoryAt(root_.fd, own) : !fits(total));
    if (moved) {
        if (fresh && store_.list().size() == 1) {
            SegmentIndex::forget(store_);
            store_.removeAll();
        } else {
            Vek::makeDirectoryAt(root_.fd, own);
            store_.close();
        }
        index_.reset();
        folder_ = own;
        if (!openFolder(fresh, part))
            return false;
    }
    if (!fits(total)) {
        warn("postmismatchwarning", {std::to_string(part), Vek::splitPath(joinedName).name, inputName});
        return false;
    }
    if (index_->loaded) {
        // The index is data on disk that anyone could have planted: its name is used only as a
        // plain file name in the output directory.
        joinedName = Vek::sanitiseFileName(index_->joinedName);
        if (index_->total != 0) {
            total = index_->total;
            checkNumbers(part, total);
        }
        front_.mend();
    } else {
        index_->clear();
        index_->joinedName = joinedName;
    }
    recordIdentity();
    index_->grow(std::max<std::size_t>(total, part));
    return true;
}

bool SegmentStore::leftOfJoinedPost(std::uint32_t part)
{
    // The note of the join goes just before the folder: a run stopped in between leaves the
    // folder empty, and without the mark of a folder being made. The part came after the join.
    if (store_.foundBeingMade())
        return false;
    const std::vector<std::string> names = store_.list();
    if (names.size() != 1 || names[0] != Vek::LockedDirectory::kLockName)
        return false;
    constexpr std::string_view kSuffix = ".parts";
    std::string name = folder_;
    if (name.ends_with(kSuffix))
        name.erase(name.size() - kSuffix.size());
    remove();
    warn("postjoinedwarning", {std::to_string(part), name});
    return true;
}

void SegmentStore::holdNote(int note)
{
    note_ = note;
    tHeldNotes.insert(identityOf(note_));
    keepNoteOnly();
}

bool SegmentStore::recoverJoin(std::uint32_t part)
{
    SegmentJoinNote note;
    if (!note.read(fd()))
        return false;
    // The note is written only once every part is stored, and the index goes before it: a note
    // beside an index that lacks parts is none of the store's, and is not acted on.
    if (index_->loaded && !index_->complete())
        return false;
    const int fd = Vek::openFileAt(this->fd(), SegmentJoinNote::kName, O_RDONLY);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another run is decoding the joined file, and removes the store after it.
        ::close(fd);
        warn("postjoinedwarning", {std::to_string(part), note.name});
        return true;
    }
    const bool moved = !note.temporary.empty() && Vek::fileSizeAt(this->fd(), note.temporary) < 0;
    if (!moved) {
        // Stopped before the joined file was moved: the parts are all there, the join comes again.
        ::close(fd);
        Vek::unlinkAt(this->fd(), SegmentJoinNote::kName);
        index_->loaded = false;
        index_->load(store_, kMaxSegments);
        return false;
    }
    if (!note.decoded && Vek::fileSizeAt(root_.fd, note.name) == note.size) {
        // Joined and in place, but its decoding was stopped: this run decodes it, as the stopped
        // one would have done.
        warn("joinredecodedwarning", {note.name});
        holdNote(fd);
        joined_ = note.name;
        return true;
    }
    // Joined and decoded (its decoding removes the joined file last): only the store was left.
    warn("postjoinedwarning", {std::to_string(part), note.name});
    ::close(fd);
    remove();
    return true;
}

void SegmentStore::put(std::uint32_t index, std::streambuf& in)
{
    PartFile file(*this);
    SegmentIndex::Sum sum;
    {
        Vek::CRCbuf<Measure> measuring(&in);
        bool ended = false;
        Vek::copy(measuring, file.buffer(), &ended);
        if (!ended)
            VEK_THROW(Vek::WriteError);
        sum = measuring.inputValue();
    }
    file.commit(index, sum);
}

void SegmentStore::record(std::uint32_t index, std::uint32_t total, const std::string& joinedName)
{
    index_->joinedName = joinedName;
    if (total != 0 && index_->total != total) {
        index_->total = total;
        index_->grow(total);
    }
    index_->setReceived(fd(), index, true);
    index_->saveHeaderIfChanged(fd());
    changed();
}

void SegmentStore::openPart(Vek::basic_filebuf& file, std::uint32_t index) const
{
    const std::string name = partName(index);
    const int fd = Vek::openFileAt(this->fd(), name, O_RDONLY);
    if (fd < 0) {
        const int error = errno;
        VEK_THROW(Vek::OSError, error, Vek::joinPath(folder_, name));
    }
    file.attach(fd, std::ios_base::in | std::ios_base::binary);
}

bool SegmentStore::checkParts()
{
    bool good = true;
    for (std::size_t i = index_->frontCount; i < index_->received.size(); ++i) {
        if (!index_->received[i])
            continue;
        const auto number = static_cast<std::uint32_t>(i);
        const SegmentIndex::Sum& sum = index_->sums[i];
        const std::int64_t size = Vek::fileSizeAt(fd(), partName(number));
        // Parts stored by earlier versions have no sums: only their presence is known.
        bool same = size >= 0 && (!sum.known || static_cast<std::uint64_t>(size) == sum.length);
        if (same && sum.known) {
            Vek::basic_filebuf file;
            openPart(file, number);
            Vek::CRCbuf<Vek::CRC32> reading(&file);
            Vek::drain(reading);
            same = reading.inputValue() == sum.crc;
        }
        if (same)
            continue;
        good = false;
        index_->setReceived(fd(), number, false);
        index_->setSum(fd(), number, {});
        // A file gone is what a person who cleans up does; one that changed is said.
        if (size >= 0)
            warn("storepartwarning",
                 {std::to_string(number + 1), Vek::splitPath(index_->joinedName).name, folder_});
    }
    return good;
}

bool SegmentStore::isOwnFile(const std::string& name) const
{
    static const std::set<std::string> kOwnNames = {Vek::LockedDirectory::kLockName, kIndexName, "sums", "crc32",
                                                    SegmentFront::kName, SegmentJoinNote::kName, kIdentityName};
    if (kOwnNames.count(name) != 0 || name.starts_with(Vek::LockedDirectory::kTemporaryPrefix))
        return true;
    if (!index_ || !index_->loaded || !name.starts_with("part "))
        return false;
    const std::string digits = name.substr(5);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
        digits[0] == '0')
        return false;
    const std::size_t number = std::stoul(digits);
    // Parts held in the front have no file of their own.
    if (number == 0 || number > index_->received.size() || !index_->received[number - 1] ||
        number <= index_->frontCount)
        return false;
    const SegmentIndex::Sum& sum = index_->sums[number - 1];
    return !sum.known || Vek::fileSizeAt(fd(), name) == static_cast<std::int64_t>(sum.length);
}

bool SegmentStore::join(const std::string& joinedName, const Prologue& prologue, const Append& append)
{
    if (!index_->complete())
        return false;
    // The index is the only truth, but a part's file may have been removed or changed since:
    // such a part must come again rather than spoil the join.
    const bool kept = front_.check();
    if (!checkParts() || !kept) {
        changed();
        return false;
    }
    const std::uint32_t total = index_->total;
    std::string temporary;
    if (front_.count() != 0) {
        temporary = front_.join(total, append);
    } else {
        PartFile joined(*this);
        prologue(joined.buffer());
        for (std::uint32_t i = 0; i < total; ++i) {
            Vek::basic_filebuf part;
            openPart(part, i);
            append(i, part, joined.buffer());
        }
        temporary = joined.keep();
    }
    const std::int64_t size = Vek::fileSizeAt(fd(), temporary);
    // A file that appeared under the chosen name since the store began is not overwritten.
    std::string name = Vek::splitPath(joinedName).name;
    for (int attempt = 0;; ++attempt) {
        SegmentJoinNote::write(fd(), size, temporary, name);
        if (Vek::publishAt(fd(), temporary, root_.fd, name))
            break;
        if (attempt > 1000)
            VEK_THROW(Vek::OSError, EEXIST, name);
        name = calls_.freeFileName(name);
    }
    const int note = Vek::openFileAt(fd(), SegmentJoinNote::kName, O_RDONLY);
    if (note >= 0 && ::flock(note, LOCK_EX | LOCK_NB) == 0) {
        holdNote(note);
    } else {
        if (note >= 0)
            ::close(note);
        remove();
    }
    joined_ = name;
    return true;
}

void SegmentStore::keepNoteOnly()
{
    // Only what the store wrote, the index that lists the parts last (a part file without an index
    // is never taken for the store's); anything else stays for remove to name.
    std::vector<std::string> own;
    for (const std::string& name : store_.list()) {
        if (name != Vek::LockedDirectory::kLockName && name != SegmentJoinNote::kName && isOwnFile(name))
            own.push_back(name);
    }
    std::stable_partition(own.begin(), own.end(), [](const std::string& name) { return name != kIndexName; });
    SegmentIndex::forget(store_);
    for (const std::string& name : own)
        Vek::unlinkAt(fd(), name);
    if (index_)
        index_->clear();
    index_.reset();
}

void SegmentStore::finish() noexcept
{
    if (note_ < 0)
        return;
    tHeldNotes.erase(identityOf(note_));
    try {
        lock();
        struct stat held {};
        struct stat named {};
        const bool ours = ::fstat(note_, &held) == 0 &&
                          ::fstatat(fd(), SegmentJoinNote::kName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        SegmentJoinNote note;
        if (ours && note.read(fd())) {
            // From here on a stopped run leaves only the store's removal to the next.
            note.markDecoded(fd());
            remove();
        } else if (store_.list() == std::vector<std::string>{Vek::LockedDirectory::kLockName}) {
            remove();
        } else {
            store_.close();
        }
    } catch (const std::exception&) {
        // The next run that comes with a part of the post finds the note and finishes.
        store_.close();
    }
    ::close(note_);
    note_ = -1;
}

void SegmentStore::remove()
{
    // Only what the store wrote goes: the parts first, then the index that lists them (so that a
    // part file without an index is never taken for the store's), then the rest, and the note of
    // the join last: a run stopped in between finds the note and finishes the removal.
    std::vector<std::string> foreign;
    for (const std::string& name : store_.list()) {
        if (!isOwnFile(name))
            foreign.push_back(name);
        else if (name.starts_with("part "))
            Vek::unlinkAt(fd(), name);
    }
    Vek::unlinkAt(fd(), kIndexName);
    const std::string shown = folder_;
    SegmentIndex::forget(store_);
    store_.removeAll(SegmentJoinNote::kName, foreign);
    if (index_)
        index_->clear();
    index_.reset();
    if (!foreign.empty()) {
        std::sort(foreign.begin(), foreign.end());
        std::string names;
        for (const std::string& name : foreign)
            names += (names.empty() ? "\"" : ", \"") + name + "\"";
        warn("storeforeignwarning", {shown, names});
    }
}
