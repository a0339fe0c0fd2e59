// QuotedPrintablestreambuf: quoted-printable text to bytes when read, bytes to it when written.
#pragma once

#include "QuotedPrintableVector.h"
#include "TextCodecbuf.h"
#include "TextRuns.h"

#include <cstddef>

// Reading keeps line ends as they are, joins soft line breaks ("=" before CR, LF or CR LF)
// and drops spaces and tabs that stand before a CR; a bad digit after "=" still gives a byte.
// Writing escapes every line end, so the text has only soft line breaks, in lines of at most
// 76 characters. One direction per stream: both share one buffer.
class QuotedPrintablestreambuf : public TextCodecbuf {
public:
    // Without a buffer below, reading ends at once and writing fails.
    explicit QuotedPrintablestreambuf(std::streambuf* below);
    // Encodes and writes what is still waiting.
    ~QuotedPrintablestreambuf() override;
    QuotedPrintablestreambuf(const QuotedPrintablestreambuf&) = delete;
    QuotedPrintablestreambuf& operator=(const QuotedPrintablestreambuf&) = delete;

    // Once reading has ended: the input stopped inside a line, that is after an "=" (a soft
    // line break or an escape) or after text without its line end. Only the end of the input
    // says so; a body that ends at a delimiter gives its last line end to the delimiter.
    bool endedMidLine() const { return endedMidLine_; }

    // What the reader waits for. Text -> Equals on "="; Equals -> Text on LF, -> EqualsCR on
    // CR, -> Digit otherwise; EqualsCR -> Text; Digit -> Text. The state lives on across
    // windows and fills, since an escape may be cut anywhere.
    enum class State {
        Text,     // any character
        Equals,   // what follows "=": a line end (soft line break) or the first hex digit
        EqualsCR, // after "=" CR: the LF that completes a soft line break, if any
        Digit,    // the second hex digit
    };
    struct Decoding {
        State state = State::Text;
        // The first digit of an escape cut by the end of a window.
        int high = 0;
        // How runs of text are copied: 32 or 16 bytes at a time, or 8 when the level is Scalar.
        textruns::Runs runs = textruns::Runs::Words;
        // Text, escapes and soft breaks a block at a time; null when the level is Scalar.
        qpvector::BlockDecode blocks = nullptr;
    };
    // Decodes from cur towards end into out, up to limit, and returns the new out; floor follows
    // the last byte an escape gave, which a CR must not drop even when it is a space or tab.
    static char* decodeStep(char*& cur, const char* end, char* out, const char* limit, char*& floor, Decoding& state);

protected:
    int underflow() override;
    bool encode(const char* begin, const char* end) override;

private:
    // The hooks of the fill loop (see TextCodecbuf).
    friend class TextCodecbuf;
    bool step(Vek::basic_streambuf& in, char*& out, const char* limit);
    bool more(const char* out, const char* limit) const;
    char* inputEnded(char* out, const char* limit);
    char* release(char* begin, char* out, bool ended);

    // Keeps the last characters of [from, to), the characters just read from below.
    void rememberTail(const char* from, const char* to);

    // Larger fills mean fewer calls per byte, but the size is part of what is read: a fill of
    // nothing but spaces and tabs is delivered, not held, so that blanks before a CR are
    // dropped only when fewer than this many.
    static constexpr std::size_t kBufferSize = 8192;

    Decoding decoding_;
    // Spaces and tabs after floor_ are dropped when a CR follows them: those of this fill, and
    // the ones the last fill held back.
    char* floor_;
    bool ended_ = false;
    bool endedMidLine_ = false;
    // The last characters read from below (at most 3, the longest soft line break), newest last.
    char tail_[3] = {};
    std::size_t tailSize_ = 0;
    int column_ = 0;
};
