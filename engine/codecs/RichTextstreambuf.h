// RichTextstreambuf: a text/richtext body to HTML when read; line ends made CR LF when written.
#pragma once

#include "TextCodecbuf.h"

#include <array>
#include <cstddef>
#include <streambuf>

// Reading translates each formatting command on its own (nesting is not tracked), looked up
// without regard to case; commands it does not know pass as written, and a command cut off by
// the end of the input is given as read. Line ends become CR LF; "&" and ">" in the text stay
// as they are. Writing changes only line ends, like Textstreambuf.
// One direction per stream: both share one buffer.
class RichTextstreambuf : public TextCodecbuf {
public:
    // Without a buffer below, reading ends at once and writing fails.
    explicit RichTextstreambuf(std::streambuf* below);
    // Writes what is still waiting.
    ~RichTextstreambuf() override;
    RichTextstreambuf(const RichTextstreambuf&) = delete;
    RichTextstreambuf& operator=(const RichTextstreambuf&) = delete;

protected:
    int underflow() override;
    bool encode(const char* begin, const char* end) override;

private:
    // The hooks of the fill loop (see TextCodecbuf).
    friend class TextCodecbuf;
    bool step(Vek::basic_streambuf& in, char*& out, const char* limit);
    bool more(const char* out, const char* limit) const;
    char* inputEnded(char* out, const char* limit);

    // Converts from cur towards end into out while out is below limit.
    char* convertRun(char*& cur, const char* end, char* out, const char* limit);
    // Moves what fits of the command buffer to out; leaves the sending state once it is out.
    char* sendCommand(char* out, const char* limit);
    // Replaces the command "<...>" in the command buffer by its HTML text, if it has one.
    void translate();
    // The states that give out the command buffer before they take more input.
    bool sending() const;

    // What the reader waits for. Text -> LineEnd on CR, -> Command on "<", -> Finished at the
    // end (an LF stays in Text). LineEnd -> Text, -> Finished at the end. Command -> Translated
    // on ">", -> Passing when it outgrows every command in the table, -> Rest at the end.
    // Translated -> Text and Rest -> Finished once the command buffer is out. Passing -> Text
    // after ">", -> Finished at the end. Finished stays.
    enum class State {
        Text,       // text, "<" or a line end; line ends go out as CR LF at once
        LineEnd,    // after a CR, already given as CR LF: the LF that may complete it
        Command,    // the rest of a command, up to and including ">"
        Translated, // room for the translated command
        Rest,       // room for a command cut off by the end of the input, given as read
        Passing,    // room for a long command read so far, then its remaining bytes up to ">"
        Finished,   // nothing: the input has ended and everything is out
    };

    // A command this long without ">" cannot be in the table, so it would pass as read anyway:
    // from here its bytes go straight through, which keeps memory bounded on hostile input
    // and gives the same bytes as holding the whole command.
    static constexpr std::size_t kCommandLimit = 64;
    // 510 bytes per fill would give the same bytes; larger fills mean fewer calls per byte.
    static constexpr std::size_t kBufferSize = 8192;

    State state_ = State::Text;
    // The command being read, or its translation while it is sent.
    std::array<char, kCommandLimit> command_;
    std::size_t commandLength_ = 0;
    std::size_t commandSent_ = 0;
    bool wroteCR_ = false;
};
