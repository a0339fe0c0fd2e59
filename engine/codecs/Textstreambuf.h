// Textstreambuf: text whose line ends all become CR LF (or LF, when read so), when read and when
// written.
#pragma once

#include "TextCodecbuf.h"
#include "TextRuns.h"

#include <cstddef>
#include <streambuf>

// CR, LF and CR LF each become one CR LF; no other byte changes and nothing is escaped.
// One direction per stream: both share one buffer.
class Textstreambuf : public TextCodecbuf {
public:
    // The line end that reading gives; writing always gives CR LF.
    enum class LineEnd {
        CRLF,
        // The platform's: a text file saved from a mail as the sender had it.
        LF,
    };

    // Without a buffer below, reading ends at once and writing fails. With dropTrailingBlanks,
    // reading also drops the spaces and tabs before each line end, which in quoted-printable
    // text only a transport can have added.
    explicit Textstreambuf(std::streambuf* below, LineEnd lineEnd = LineEnd::CRLF, bool dropTrailingBlanks = false);
    // Writes what is still waiting.
    ~Textstreambuf() override;
    Textstreambuf(const Textstreambuf&) = delete;
    Textstreambuf& operator=(const Textstreambuf&) = delete;

    // Writes [begin, end) to below with every line end as CR LF. afterCR is true when the last
    // call ended in a CR, so that an LF opening this call joins it instead of making a second
    // line end. False when below took fewer bytes than it was given.
    static bool writeLines(std::streambuf& below, const char* begin, const char* end, bool& afterCR);

    struct Decoding {
        // A CR is given as CR LF at once rather than held until the next byte shows whether an LF
        // follows: the bytes are the same, and a CR at the end of the input needs no special case.
        // The flag, which outlives windows and fills, swallows the LF of a CR LF.
        bool afterCR = false;
        bool crlf = true;
        bool dropBlanks = false;
        // How runs of text are copied: 32 or 16 bytes at a time, or 8 when the level is Scalar.
        textruns::Runs runs = textruns::Runs::Words;
    };
    // Converts from cur towards end into out while out is below limit, and returns the new out;
    // blanks are dropped back to floor at most. limit must leave room for a line end.
    static char* convertStep(char*& cur, const char* end, char* out, const char* limit, const char* floor,
                             Decoding& state);

protected:
    int underflow() override;
    bool encode(const char* begin, const char* end) override;

private:
    // The hooks of the fill loop (see TextCodecbuf).
    friend class TextCodecbuf;
    bool step(Vek::basic_streambuf& in, char*& out, const char* limit);
    bool more(const char* out, const char* limit) const;
    char* inputEnded(char* out, const char* limit);

    // 510 bytes per fill would give the same bytes; larger fills mean fewer calls per byte,
    // and a fill of 64 KiB or more goes to a file without a copy.
    static constexpr std::size_t kBufferSize = 69632;

    Decoding decoding_;
    bool wroteCR_ = false;
    bool ended_ = false;
};
