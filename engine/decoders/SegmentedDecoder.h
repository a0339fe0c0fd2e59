// The base of split-post decoders: one segment per run into the post's SegmentStore, and the
// joined file decoded once the post is complete.
#pragma once

#include "Decoder.h"
#include "SegmentStore.h"

#include <chrono>
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

class SegmentedDecoder : public Decoder {
public:
    // No post has more segments than this; larger numbers in headers or an index are refused.
    static constexpr std::uint32_t kMaxSegments = SegmentStore::kMaxSegments;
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
    // Runs first, in the caller's directory: true when the input turned out to hold a whole file,
    // which the derived decoder wrote and reported itself; the store is then not touched.
    virtual bool decodeWhole() { return false; }
    // What decode does in the output directory; the base stores the rest of the input as it is.
    virtual void decodeSegment();
    // What precedes the first segment in the joined file.
    virtual void writePrologue(std::streambuf& out);
    // Appends segment index + 1, read from in, to the joined file.
    virtual void appendSegment(std::uint32_t index, std::streambuf& in, std::streambuf& out);
    // Checks the joined file, read back from the disk, once it is in place; warnings only.
    virtual void verifyJoined(const std::string& path);

    // Names the joined file and the store from baseName.
    void setupStore();
    // Locks the post's store and brings its index in; false when this segment is not stored
    // (the post was joined already, or the store is another post's).
    bool loadIndex();
    // Reads what is left of a segment that is not stored.
    static void skipSegment(std::streambuf& in);
    // Records this segment as stored, and the post's name and total.
    void saveIndex();
    void joinIfComplete();
    SegmentStore& store() { return store_; }
    // Refuses a part 0, and numbers beyond kMaxSegments or beyond the total.
    void checkNumbers() const;

    std::string joinedPath;
    std::string baseName;
    std::uint32_t total = 0;
    std::uint32_t part = 0;
    // What tells this post from another of the same name, as "key=value" words ("size=3000
    // total=3"); "" when nothing does. Parts whose words (or totals) disagree never share a store:
    // the second post gets a store of its own, named after its words.
    std::string postIdentity;

private:
    // The store is given the output root; the free names it asks for are looked up there, which
    // decode makes current while the store is used.
    SegmentStore::Root storeRoot() const;
    SegmentStore::Calls storeCalls();
    // Decodes the joined file; keeps and reports it when that fails, finds nothing or would
    // nest joins beyond kMaxJoins.
    void decodeJoined(const std::string& path);
    // What this input stored is read from the index while the store is held, and told once it
    // is released: one report however many segments the input held.
    void takeStoredReport();
    void reportStored();

    SegmentStore store_{storeRoot(), storeCalls()};
    bool completed_ = false;
    bool whole_ = false;
    // The segments this input stored, and what is told of them.
    std::vector<std::uint32_t> storedNow_;
    Interface::StoredPart stored_;
};
