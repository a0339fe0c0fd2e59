// yEncstreambuf: a yEnc body to bytes when read, bytes to yEnc lines when written.
#pragma once

#include "TextCodecbuf.h"
#include "yEncVector.h"

#include <cstddef>
#include <cstdint>

// Reading delivers at most the remaining count of bytes, skipping line ends, and stops right
// after the last data character it needs, so that the end line stays in the buffer below.
// A body shorter than the count ends with the input. Writing escapes NUL, TAB, LF, CR, "."
// and "=" wherever they stand and breaks lines of 128 characters before the next byte, so
// the text never ends with a line end. One direction per stream: both share one buffer.
class yEncstreambuf : public TextCodecbuf {
public:
    // Without a target, reading ends at once and writing fails.
    explicit yEncstreambuf(std::streambuf* target);
    // Encodes and writes what is still waiting.
    ~yEncstreambuf() override;
    yEncstreambuf(const yEncstreambuf&) = delete;
    yEncstreambuf& operator=(const yEncstreambuf&) = delete;

    // Bytes still to decode. A count from a header only bounds reading: it allocates nothing.
    void setRemaining(std::uint64_t remaining) { decoding_.remaining = remaining; }
    std::uint64_t remaining() const { return decoding_.remaining; }

    // What the reader waits for: Data -> Escape (or EscapeAtLineStart) on "=", back to Data on the
    // next character.
    // An escape may be cut by the end of a window, so the state outlives the call.
    enum class State {
        Data,   // a data character, a line end, or "="
        Escape, // the character after "=", which stands for itself minus 64
        EscapeAtLineStart, // the same after an "=" that began a line: "y" there ends the body
    };
    struct Decoding {
        std::uint64_t remaining = 0;
        State state = State::Data;
        // Reading is at the start of a line, where "=y" begins a keyword line instead of data.
        bool lineStart = true;
        // A keyword line came before the declared size was reached.
        bool ended = false;
    };
    // Decodes from cur towards end into out, up to limit and at most the remaining count, and
    // returns the new out; stops before a keyword line. vector is the vector loop, or null.
    static char* decodeStep(char*& cur, const char* end, char* out, const char* limit, Decoding& state,
                            yencvector::BlockDecode vector);

protected:
    int underflow() override;
    bool encode(const char* begin, const char* end) override;

private:
    // The hooks of the fill loop (see TextCodecbuf).
    friend class TextCodecbuf;
    bool step(Vek::basic_streambuf& in, char*& out, const char* limit);
    bool more(const char* out, const char* limit) const;
    char* inputEnded(char* out, const char* limit);

    // Decodes what starts before spanEnd (a pair or a line end may reach past it, up to last);
    // false when reading must stop: a keyword line, or an "=" waiting for the next window.
    static bool decodeScalar(const unsigned char*& in, const unsigned char* spanEnd, const unsigned char* last,
                             char*& out, const char* stop, Decoding& state);

    static constexpr int kLineLength = 128;
    // 1022 bytes per fill would give the same bytes; larger fills mean fewer calls per byte, and
    // a fill as large as the file buffer's goes to the file in one write, without a copy.
    static constexpr std::size_t kBufferSize = 1 << 17;

    Decoding decoding_;
    int column_ = 0;
};
