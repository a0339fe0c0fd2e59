// Base64streambuf: Base64 text to bytes when read, bytes to Base64 lines when written.
#pragma once

#include "Text2BinaryDecoder.h"
#include "Text2BinaryVector.h"
#include "TextLineEndbuf.h"

#include <array>
#include <cstdint>
#include <streambuf>

// Reading decodes whole windows of the buffer below, skipping white space and line ends;
// a group's "=" characters each remove one of its bytes. The vector loop of the processor's
// level, chosen at construction, decodes the runs of values between line ends. Writing gives padded Base64 in lines
// of 72 characters separated by CR LF. One direction per stream: both share one buffer.
class Base64streambuf : public std::streambuf {
public:
    explicit Base64streambuf(std::streambuf& below);
    // Encodes and writes what is still waiting.
    ~Base64streambuf() override;
    Base64streambuf(const Base64streambuf&) = delete;
    Base64streambuf& operator=(const Base64streambuf&) = delete;

    // Reading skips characters outside the alphabet instead of failing at the first: relays leave
    // a stray "." or "*" in long bodies, which must not cost the whole attachment.
    void skipStrayCharacters() { skipStray_ = true; }
    // How many characters were skipped so.
    std::uint64_t strayCharacters() const { return stray_; }
    // The input ended inside a group of four characters that no padding closed: a body cut
    // short (whole Base64 ends on a group, or pads the last one).
    bool endedInGroup() const { return endedInGroup_; }

protected:
    int underflow() override;
    int overflow(int c) override;
    int sync() override;

private:
    // Decodes from cur towards end into out, up to limit; stops before a bad character.
    char* decodeRun(char*& cur, const char* end, char* out, const char* limit, bool& bad);
    // The bytes of the unfinished group at the end of the input.
    char* finishGroup(char* out);

    // 384 raw bytes (512 characters) per block would give the same text; larger blocks mean
    // fewer calls per byte, and a fill of 64 KiB or more goes to a file without a copy. The raw
    // span is a multiple of 3 so blocks join without padding.
    static constexpr std::size_t kBufferSize = 98304;
    static constexpr std::size_t kRawBlock = kBufferSize / 4 * 3;

    Vek::TextLineEndbuf lines_;
    Text2BinaryDecoder converter_;
    text2binary::VectorDecode vector_;
    // The vector loop may write beyond what it decoded.
    std::array<char, kBufferSize + text2binary::kVectorSlack> buffer_;
    // The group being read, carried from one window to the next.
    std::uint32_t bits_ = 0;
    int values_ = 0;
    int pads_ = 0;
    bool skipStray_ = false;
    std::uint64_t stray_ = 0;
    bool endedInGroup_ = false;
};
