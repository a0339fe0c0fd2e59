// Base64streambuf: Base64 text to bytes when read, bytes to Base64 lines when written.
#pragma once

#include "Text2BinaryDecoder.h"
#include "Text2BinaryVector.h"
#include "TextCodecbuf.h"

#include <cstdint>

// Reading decodes whole windows of the buffer below, skipping white space and line ends;
// a group's "=" characters each remove one of its bytes. The vector loop of the processor's
// level, chosen at construction, decodes the runs of values between line ends. Writing gives padded Base64 in lines
// of 72 characters separated by CR LF. One direction per stream: both share one buffer.
class Base64streambuf : public TextCodecbuf {
public:
    explicit Base64streambuf(std::streambuf& below);
    // Encodes and writes what is still waiting.
    ~Base64streambuf() override;
    Base64streambuf(const Base64streambuf&) = delete;
    Base64streambuf& operator=(const Base64streambuf&) = delete;

    // Reading skips characters outside the alphabet instead of failing at the first: relays leave
    // a stray "." or "*" in long bodies, which must not cost the whole attachment.
    void skipStrayCharacters() { decoding_.skipStray = true; }
    // How many characters were skipped so.
    std::uint64_t strayCharacters() const { return decoding_.stray; }
    // The input ended inside a group of four characters that no padding closed: a body cut
    // short (whole Base64 ends on a group, or pads the last one).
    bool endedInGroup() const { return endedInGroup_; }

    // What reading carries from one window to the next: the group being read, up to 4 values
    // of which the last pads are "=" padding, and the characters skipped.
    struct Decoding {
        std::uint32_t bits = 0;
        int values = 0;
        int pads = 0;
        bool skipStray = false;
        std::uint64_t stray = 0;
        // The step stopped before a bad character.
        bool bad = false;
        // The vector loop of the processor's level, or null.
        text2binary::VectorDecode vector = nullptr;
    };
    // Decodes from cur towards end into out, up to limit, and returns the new out; stops before
    // a bad character and sets bad. limit must leave the vector loop kVectorSlack bytes of room.
    static char* decodeStep(char*& cur, const char* end, char* out, const char* limit, Decoding& state);
    // The bytes of the unfinished group at the end of the input; true in inGroup when no padding
    // closed it.
    static char* finishGroup(char* out, Decoding& state, bool& inGroup);

protected:
    int underflow() override;
    bool encode(const char* begin, const char* end) override;

private:
    // The hooks of the fill loop (see TextCodecbuf).
    friend class TextCodecbuf;
    bool step(Vek::basic_streambuf& in, char*& out, const char* limit);
    bool more(const char* out, const char* limit) const;
    char* inputEnded(char* out, const char* limit);

    // 384 raw bytes (512 characters) per block would give the same text; larger blocks mean
    // fewer calls per byte, and a fill of 64 KiB or more goes to a file without a copy. The raw
    // span is a multiple of 3 so blocks join without padding.
    static constexpr std::size_t kBufferSize = 98304;
    static constexpr std::size_t kRawBlock = kBufferSize / 4 * 3;

    Text2BinaryDecoder converter_;
    Decoding decoding_;
    bool endedInGroup_ = false;
};
