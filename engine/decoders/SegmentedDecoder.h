// The base of split-post decoders: the segment store on disk, its index, and the join.
#pragma once

#include "Decoder.h"

#include <cstdint>
#include <string>
#include <vector>

class SegmentedDecoder : public Decoder {
public:
    // No post has more segments than this; larger numbers in headers or an index are refused.
    static constexpr std::uint32_t kMaxSegments = 100000;
    // A joined post that completes a post inside it, and so on this deep, is kept undecoded.
    static constexpr int kMaxJoins = 8;

    // The numbering comes from the subject ("name (3/12)"); throws "badsegmentedsubjecterror"
    // when it has none.
    SegmentedDecoder(Decoder& parent, std::streambuf* input, const std::string& subject);
    // The post is named by the caller.
    SegmentedDecoder(Decoder& parent, std::streambuf* input, const std::string& identity, std::uint32_t part,
                     std::uint32_t total);
    // The derived decoder fills baseName, part and total, then runs setupStore.
    SegmentedDecoder(Decoder& parent, std::streambuf* input);

    // The position of the numbering's opening bracket, or std::string::npos when there is none.
    static std::size_t parseSubject(const std::string& subject, std::uint32_t& part, std::uint32_t& total);
    static bool isSegmentedSubject(const std::string& subject);

    // Stores this segment, updates the index and joins the post when it is complete, all in the
    // job's output directory, whatever directory is current.
    void decode() final;

    // After decode: the segment's number, the post's total (0 while unknown), the name of the
    // joined file, and whether this segment completed the post.
    std::uint32_t segmentNumber() const { return part; }
    std::uint32_t segmentTotal() const { return total; }
    std::string postName() const;
    bool completedPost() const { return completed_; }

protected:
    // What decode does in the output directory; the base stores the rest of the input as it is.
    virtual void decodeSegment();

    // What precedes the first segment in the joined file.
    virtual void writePrologue(std::streambuf& out);
    // Decodes the joined file; keeps and reports it when that fails, finds nothing or would
    // nest joins beyond kMaxJoins.
    virtual void decodeJoined(const std::string& path);
    // Writes joinedPath from the prologue and every segment; when that fails, there is no joined
    // file and the store is as it was.
    virtual void writeJoined();
    // Appends segment index + 1 to the joined file.
    virtual void appendSegment(std::uint32_t index, std::streambuf& out);
    // Copies everything in still holds to out.
    virtual void copySegment(std::streambuf& out, std::streambuf& in);
    // Checks the joined file before the store goes and the file is decoded; warnings only.
    virtual void verifyJoined(const std::string& path);

    void setupStore();
    void loadIndex();
    // The rest of the input, from its first non-white-space byte, becomes the segment file.
    void storeSegment();
    void saveIndex();
    void joinIfComplete();
    // The store directory: baseName once setupStore has run.
    const std::string& storeDirectory() const { return baseName; }

    std::vector<int> received;
    std::string indexPath;
    std::string joinedPath;
    std::string baseName;
    std::string segmentPath;
    std::uint32_t total = 0;
    std::uint32_t part = 0;

private:
    void checkNumbers() const;
    bool completed_ = false;
    void removeStore();
};
