// The segment store of one split post: a locked folder below the job's output root that keeps
// the parts until all have come, then joins them into one file beside it.
#pragma once

#include "SegmentFront.h"
#include "SegmentIndex.h"
#include "SegmentPartFile.h"
#include "VekCatalogue.h"
#include "VekLockedDirectory.h"
#include "Vekfilebuf.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

/* What is on disk at each step, and what the next run that takes the lock does with it. The
   index is the only truth: a file it does not list is not a part.

   The folder ("NAME.parts", or "NAME [crc].parts" for a second post of that name) holds ".lock"
   (never renamed, removed last but one), "index" (the joined file's name, the total, one "0" or
   "1" line per part), "sums" (the front's count, then "crc length" per part, blank when unknown),
   "identity" ("key=value" words that tell posts of one name apart), "crc32" (the whole file's,
   yEnc), "front" (yEnc parts that came in order, back to back), "part N", and "joining" (the note
   of a join: size, name in the store, name in the root, and "decoded" once that is done).

   open:
     O1 folder made with the sticky bit, no lock file yet   -> the mark is taken off, a new store
     O2 an empty folder without the sticky bit              -> left by R3: removed, the part was
                                                               late ("postjoinedwarning")
     O3 ".tmp.*" files                                      -> removed (a write was cut short)
   put (the part under a temporary name, renamed to "part N", then its sum, then its index line):
     P1 a temporary file                                    -> O3
     P2 "part N" that the index does not list               -> not the store's: the part comes
                                                               again and replaces it
     P3 a sum without its index line                        -> the same as P2
     P4 index lines without sums (stores of older versions) -> taken on presence; a missing file
                                                               must come again
     P5 front longer than its count (an append cut short)   -> cut back; shorter -> its parts
                                                               must come again
   join (every part's size and CRC-32 checked first; a bad one is cleared and told):
     J1 the joined file as a temporary in the store         -> O3; the next part joins again
     J2 the note, the joined file still in the store        -> the note goes, the join is redone
     J3 the note, the joined file moved to the root         -> the next run decodes it
                                                               ("joinredecodedwarning")
     J4 J3 while another run holds the note's lock          -> that run decodes it: the part is
                                                               late, nothing is stored
     J5 the note with "decoded", or J3 with the joined file -> the late part is told, the
        gone (its decoding removes it last)                    removal is finished
   remove (parts, index, the other own files, ".lock", the note, the folder):
     R1 some own files gone, the note left                  -> J5
     R2 files the store did not write                       -> kept with the folder, named in
                                                               "storeforeignwarning"
     R3 the folder, empty                                   -> O2
*/
class SegmentStore {
public:
    // No post has more segments than this; larger numbers in headers or an index are refused.
    static constexpr std::uint32_t kMaxSegments = 100000;
    // How long a run waits for another that holds a post's store before it gives up.
    static void setWait(std::chrono::milliseconds wait);
    // Refuses a part 0, and numbers beyond kMaxSegments or beyond the total.
    static void checkNumbers(std::uint32_t part, std::uint32_t total);
    static std::string partName(std::uint32_t index);

    // The folder the store lives in: its descriptor (AT_FDCWD for the current one) and the path
    // a person is shown.
    struct Root {
        int fd;
        std::string shown;
    };
    // What the store asks of its user: how to tell a warning, and a free name in the root for the
    // joined file and for the store of a post inside a joined one.
    struct Calls {
        std::function<void(const std::string&)> warning;
        std::function<std::string(const std::string&)> freeFileName;
        std::function<std::string(const std::string&)> freeFolderName;
    };
    SegmentStore(Root root, Calls calls);
    ~SegmentStore();
    SegmentStore(const SegmentStore&) = delete;
    SegmentStore& operator=(const SegmentStore&) = delete;

    // The post's name (trimmed) and the words that tell it from another of that name ("" when
    // nothing does): the store every post of the name tries first.
    void name(const std::string& post, const std::string& identity);
    // The store's folder in the root, and with the root's path before it.
    const std::string& folder() const { return folder_; }
    const std::string& identity() const { return identity_; }
    std::string shownFolder() const;
    // Whether a post of that name keeps its parts in the store that name chose.
    bool isStoreOf(const std::string& post) const;

    // Locks the store, recovers what a stopped run left (see above) and brings the index in; the
    // index's name and total win over joinedName and total. False when this part is not to be
    // stored (told already): the post was joined, or the store is another post's; joined() then
    // says whether this run decodes a joined file that a stopped run left.
    bool open(std::uint32_t part, std::uint32_t& total, std::string& joinedName, const std::string& inputName);
    bool isOpen() const { return store_.isOpen(); }
    int fd() const { return store_.fd(); }
    SegmentIndex& index() { return *index_; }
    // Whether the index is held: false once a join or a removal cleared the store.
    bool hasIndex() const { return index_ != nullptr; }
    SegmentFront& front() { return front_; }
    // Releases the lock; what is held in memory stays valid for the next open of this process
    // unless dropped (after a failure, when the disk may differ).
    void close(bool drop = false);

    // A part's file being written.
    using PartFile = SegmentPartFile;
    // Part index + 1 is everything in holds; its CRC-32 and size go into the sums.
    void put(std::uint32_t index, std::streambuf& in);
    // Part index + 1 is stored: the index lists it, with the post's joined name and total.
    void record(std::uint32_t index, std::uint32_t total, const std::string& joinedName);
    // Tells other runs (and this process's next open) that the store changed.
    void changed();
    // Whether every part of a known total is listed.
    bool complete() const { return index_->complete(); }
    // Opens the file of stored part index + 1 for reading.
    void openPart(Vek::basic_filebuf& file, std::uint32_t index) const;
    // Whether a file of the folder is one the store wrote (a part counts while the index lists it,
    // as big as it was stored).
    bool isOwnFile(const std::string& name) const;

    // When complete and every part is as stored: writes prologue and then each part (appended
    // by append from its file, index from 0) into the joined file, moves it into the root under
    // a free form of joinedName, and clears the store but for the note of the join, whose lock
    // is held until finish(). False when a part must come again (told).
    using Prologue = std::function<void(std::streambuf& out)>;
    using Append = std::function<void(std::uint32_t index, std::streambuf& in, std::streambuf& out)>;
    bool join(const std::string& joinedName, const Prologue& prologue, const Append& append);
    // The joined file's name in the root once join (or open's recovery) gave one; "" otherwise.
    const std::string& joined() const { return joined_; }
    // Once the joined file is decoded (or kept): the note says so and the store goes.
    void finish() noexcept;
    // Tells a warning of the catalogue through the user.
    void warn(const std::string& key, std::initializer_list<Vek::FormatArg> args) const;

    // Removes the open store's own files and, unless something else is in it, its folder.
    void remove();

private:
    void lock();
    bool openFolder(bool& fresh, std::uint32_t part);
    bool fits(std::uint32_t total) const;
    void recordIdentity();
    bool checkParts();
    bool recoverJoin(std::uint32_t part);
    bool leftOfJoinedPost(std::uint32_t part);
    void holdNote(int note);
    void keepNoteOnly();

    Root root_;
    Calls calls_;
    Vek::LockedDirectory store_;
    std::shared_ptr<SegmentIndex> index_;
    SegmentFront front_;
    std::string post_;
    std::string identity_;
    std::string first_;
    std::string folder_;
    // The note of the join, locked while its joined file is being decoded: a run that finds it
    // locked leaves the store to its holder.
    int note_ = -1;
    std::string joined_;
};
