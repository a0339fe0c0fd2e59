// The base of split-post decoders: the segment store on disk, its index, and the join.
#pragma once

#include "Decoder.h"
#include "VekCRC32.h"
#include "VekLockedDirectory.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class SegmentIndex;

class SegmentedDecoder : public Decoder {
public:
    // No post has more segments than this; larger numbers in headers or an index are refused.
    static constexpr std::uint32_t kMaxSegments = 100000;
    // A joined post that completes a post inside it, and so on this deep, is kept undecoded.
    static constexpr int kMaxJoins = 8;
    // How long a run waits for another that holds a post's store before it gives up.
    static void setStoreWait(std::chrono::milliseconds wait);

    // The numbering comes from the subject ("name (3/12)"); throws "badsegmentedsubjecterror"
    // when it has none.
    SegmentedDecoder(Decoder& parent, std::streambuf* input, const std::string& subject);
    // The post is named by the caller.
    SegmentedDecoder(Decoder& parent, std::streambuf* input, const std::string& identity, std::uint32_t part,
                     std::uint32_t total);
    // The derived decoder fills baseName, part and total, then runs setupStore.
    SegmentedDecoder(Decoder& parent, std::streambuf* input);
    ~SegmentedDecoder() override;

    // Where the subject's counter begins, or std::string::npos when there is none (SubjectNumbering
    // reads it).
    static std::size_t parseSubject(const std::string& subject, std::uint32_t& part, std::uint32_t& total);
    static bool isSegmentedSubject(const std::string& subject);

    // Stores this segment, updates the index and joins the post when it is complete, all in the
    // job's output directory, whatever directory is current; the store is locked meanwhile.
    // The joined file is decoded once the lock is released.
    void decode() final;

    // After decode: the segment's number, the post's total (0 while unknown), the name of the
    // joined file, and whether this segment completed the post.
    std::uint32_t segmentNumber() const { return part; }
    std::uint32_t segmentTotal() const { return total; }
    std::string postName() const;
    bool completedPost() const { return completed_; }
    // Whether the input held a whole file after all, decoded as such: no part was stored.
    bool decodedWhole() const { return whole_; }

protected:
    // A segment's file being written: under a temporary name in the store, which goes unless it
    // is committed.
    class SegmentFile {
    public:
        explicit SegmentFile(int store);
        ~SegmentFile();
        SegmentFile(const SegmentFile&) = delete;
        SegmentFile& operator=(const SegmentFile&) = delete;
        Vek::basic_filebuf& buffer() { return file_; }
        // Closes the file ("writeerror" when that fails) and gives it the name.
        void commit(const std::string& name);
        // Closes the file and keeps its temporary name, which is returned.
        std::string keep();

    private:
        int store_;
        std::string name_;
        Vek::basic_filebuf file_;
        bool done_ = false;
    };

    // What a stored part is checked by later: the CRC-32 and the count of its bytes, fed as a
    // CRCbuf's checksum.
    struct Measure {
        void update(const char* data, std::size_t n)
        {
            crc.update(data, n);
            length += n;
        }
        std::pair<std::uint32_t, std::uint64_t> value() const { return {crc.value(), length}; }
        Vek::CRC32 crc;
        std::uint64_t length = 0;
    };
    // Records what the part stored as the file of segment index + 1 holds.
    void recordPart(std::uint32_t index, std::pair<std::uint32_t, std::uint64_t> measured);

    // Runs first, in the caller's directory: true when the input turned out to hold a whole file,
    // which the derived decoder wrote and reported itself; the store is then not touched.
    virtual bool decodeWhole() { return false; }
    // What decode does in the output directory; the base stores the rest of the input as it is.
    virtual void decodeSegment();

    // What precedes the first segment in the joined file.
    virtual void writePrologue(std::streambuf& out);
    // Decodes the joined file; keeps and reports it when that fails, finds nothing or would
    // nest joins beyond kMaxJoins.
    virtual void decodeJoined(const std::string& path);
    // Writes the joined file from the prologue and every segment into the store and returns its
    // name there; when that fails, the store is as it was.
    virtual std::string writeJoined();
    // Appends segment index + 1 to the joined file.
    virtual void appendSegment(std::uint32_t index, std::streambuf& out);
    // Copies everything in still holds to out.
    virtual void copySegment(std::streambuf& out, std::streambuf& in);
    // Checks the joined file, read back from the disk, once it is in place; warnings only.
    virtual void verifyJoined(const std::string& path);
    // Before a join: whatever a derived decoder keeps in the store besides the part files is as
    // it was written; what is not must come again (and is told). True when all is.
    virtual bool checkKept() { return true; }
    // The store is loaded from the disk anew: whatever a derived decoder keeps there is checked.
    virtual void storeLoaded() {}

    void setupStore();
    // Locks the post's store and brings its index in; false when the post was joined already by
    // a run that was stopped before it had removed the store (which is finished now): then this
    // segment is not stored.
    bool loadIndex();
    // The rest of the input, from its first non-white-space byte, becomes the segment file.
    void storeSegment();
    // Reads what is left of a segment that is not stored.
    void skipSegment(std::streambuf& in);
    // Records this segment as stored, and the post's name and total.
    void saveIndex();
    void joinIfComplete();
    // Opens the file of stored segment index + 1 for reading.
    void openSegment(Vek::basic_filebuf& file, std::uint32_t index) const;
    static std::string segmentName(std::uint32_t index);
    // The store directory: baseName once setupStore has run.
    const std::string& storeDirectory() const { return baseName; }
    int storeFd() const { return store_.fd(); }
    // Tells other runs (and this one's next segment) that the store changed.
    void storeChanged();
    // The output folder the store and the joined file are in.
    int rootFd() const;

    std::shared_ptr<SegmentIndex> index;
    std::string joinedPath;
    std::string baseName;
    std::uint32_t total = 0;
    std::uint32_t part = 0;

    // What tells this post from another of the same name, as "key=value" words ("size=3000
    // total=3"); "" when nothing does. Parts whose words (or totals) disagree never share a store:
    // the second post gets a store of its own, named after its words.
    std::string postIdentity;
    // Whether these words say another post than those (a key of both with two values).
    static bool identitiesDiffer(const std::string& a, const std::string& b);

    // Whether a file of the store is one the store wrote.
    bool isOwnFile(const std::string& name) const;

    // Refuses a part 0, and numbers beyond kMaxSegments or beyond the total.
    void checkNumbers() const;
    // Whether a post of that name keeps its segments in the store that setupStore chose.
    bool isStoreOf(const std::string& name) const;

private:
    // Locks the store named storeDirectory() and brings its index in; false when the part is not
    // to be stored (see loadIndex). fresh: the store had no index.
    bool openStore(bool& fresh);
    // Whether the store held is this post's: its total and words agree with this part's.
    bool storeFits() const;
    // The store of this post when another post of its name has the first one.
    std::string ownStore() const;
    // The words of this part that the store lacks are written to it.
    void recordIdentity();
    // Parts listed as stored whose files are not as recorded (or gone) must come again, said in a
    // warning; their files are left. With check, their bytes are read too, not only their sizes.
    // True when all are as recorded.
    bool checkParts(bool check);
    // Finishes a join that a stopped run had begun; true when the post was joined already (its
    // joined file is then decoded by this run when the stopped one had not done so).
    bool recoverJoin();
    // A store folder found empty, left by a removal stopped at its end: removed, with the
    // warning that the part came after the join. True when so.
    bool leftOfJoinedPost();
    void removeStore();
    // The joined file is in place: the segments go, the note of the join stays, held, until the
    // joined file is decoded.
    void keepNoteOnly();
    // Once the joined file is decoded: the note says so, and the store goes.
    void finishStore() noexcept;
    // The note of the join, read from the store.
    struct JoinNote;
    bool readNote(JoinNote& note) const;
    void closeStore();
    // What this input stored is read from the index while the store is held, and told once it
    // is released: one report however many segments the input held.
    void takeStoredReport();
    void reportStored();

    Vek::LockedDirectory store_;
    // The post's name as setupStore left it, and the store every post of that name tries first.
    std::string postBase_;
    std::string firstStore_;
    bool completed_ = false;
    bool whole_ = false;
    // The joined file, decoded once the store's lock is released.
    std::string joined_;
    // The note of the join, locked while its joined file is being decoded: a run that finds it
    // locked leaves the store to its holder.
    int note_ = -1;
    // The segments this input stored, and what is told of them.
    std::vector<std::uint32_t> storedNow_;
    Interface::StoredPart stored_;
};
