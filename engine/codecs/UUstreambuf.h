// UUstreambuf: UU body lines to bytes when read, bytes to UU body lines when written.
#pragma once

#include "Text2BinaryDecoder.h"
#include "Text2BinaryVector.h"
#include "TextCodecbuf.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// Reading takes a line at a time: a length character L and the characters of ceil(L / 3)
// groups. Lines as gateways and old tools leave them still count: a line cut short (a list
// server strips trailing spaces, which are zero bits) is padded with zero bits, and a few
// characters beyond the groups (a checksum) are ignored. A line that is no UU at all is skipped
// and counted once data follows it; a long run of them ends the data. A length character of
// space or "`", an "end" line or a "begin" line ends the data; what was read after the last line
// of data then goes back (see takeReadPast), so that no line is lost to the text or the file that
// follows. Writing gives lines of 45 bytes, each ended by CR LF, the last one padded to whole
// groups; the begin and end lines are the owner's.
class UUstreambuf : public TextCodecbuf {
public:
    explicit UUstreambuf(std::streambuf* below);
    // Encodes and writes what is still waiting.
    ~UUstreambuf() override;
    UUstreambuf(const UUstreambuf&) = delete;
    UUstreambuf& operator=(const UUstreambuf&) = delete;

    // Whether a line (without its line end) has the exact length its length character calls
    // for; any character with a UU value counts, 45 is no limit here.
    static bool isBodyLine(const std::string& line);

    // What a line (without its line end) is to a reader of a UU body.
    enum class LineKind {
        Data,  // data, whole or as the lines above are allowed to be
        Zero,  // a length of 0: the end of the data
        End,   // the "end" line
        Begin, // the begin line of another file
        Empty, // an empty line (a stripped length-0 line, or a blank one between lines)
        Junk,  // anything else
    };
    static LineKind lineKind(const char* line, std::size_t size);
    // Junk lines in a row that a reader skips; the next one ends the data. Detection looks as
    // far ahead after a begin line.
    static constexpr int kJunkRun = 8;

    // Lines skipped as junk that data, or the end of the data, followed.
    std::uint64_t skippedLines() const { return skipped_; }
    // Whether the data ended with a length-0 line or an "end" line (not by the end of the input,
    // a run of junk or a begin line), and whether that was the "end" line, read here.
    bool terminated() const { return terminated_; }
    bool endLineRead() const { return endLineRead_; }
    // Whether any line of data was read.
    bool sawData() const { return started_; }

    // Input read after the data that is no part of it (text after a damaged block, the begin
    // line of the next file) and that lay before the window of the buffer below, so could not
    // be left there: the owner puts it back in front of the input once this buffer is gone.
    std::string takeReadPast() { return std::exchange(readPast_, std::string()); }

    // Reading ends at an empty line after the data, as at a line of length 0 whose space was
    // stripped: for a segment in the text of a mail, which a signature or the next mail of a
    // folder may follow. (A joined file keeps the empty lines of its mails, between its lines.)
    void stopAtEmptyLine() { stopAtEmptyLine_ = true; }

protected:
    int underflow() override;
    bool encode(const char* begin, const char* end) override;

private:
    // The hooks of the fill loop (see TextCodecbuf).
    friend class TextCodecbuf;
    bool step(Vek::basic_streambuf& in, char*& out, const char* limit);
    bool more(const char* out, const char* limit) const;
    char* inputEnded(char* out, const char* limit);

    // Transitions: Data and Junk go on reading; the others end the data for good.
    enum class Line {
        Data, // a line was decoded
        Junk, // a line was skipped
        Zero, // a line of length 0 or an "end" line: the end of the data
        End,  // the end of the input before a length character, a begin line or too much junk
    };
    // Decodes the lines that lie whole in the window and hold only valid characters, while
    // more than a line's bytes fit before limit; decodeLine takes whatever stops it.
    void decodeLines(char*& out, const char* limit);
    Line decodeLine(char*& out);
    // The slow path of decodeLine: the line at the read position, gathered and judged.
    Line decodeGathered(char*& out);
    // The data ended before the lines held since the last line of data: they go back.
    void giveBackHeld();
    // Counts a line-end character; true when it ends an empty line.
    bool countBreak(char c);

    static constexpr std::size_t kLineBytes = 45;
    static constexpr std::size_t kLineChars = 60;
    // A checksum character, or a few blanks, beyond a line's groups; more is no UU line.
    static constexpr std::size_t kExtraChars = 4;
    // Enough of a line to judge it; a longer one is junk (or a begin line).
    static constexpr std::size_t kGatherChars = 128;
    // Input held after the data for giving back; more than this ends the data where it stands.
    static constexpr std::size_t kHeldLimit = 64 * 1024;
    // A block of whole lines: one line per call would give the same bytes, at a call per
    // 45 bytes; a fill of 64 KiB or more goes to a file without a copy.
    static constexpr std::size_t kBufferSize = kLineBytes * 2048;

    Text2BinaryDecoder converter_;
    // The vector loop of the processor's level, chosen at construction; null for scalar.
    text2binary::VectorDecode vector_;
    // Line ends read since the last line of data, and whether the last of them was a CR.
    int breaks_ = 0;
    bool afterCR_ = false;
    bool stopAtEmptyLine_ = false;
    // A line of data was read.
    bool started_ = false;
    // The data has ended: every further read is the end.
    bool finished_ = false;
    bool terminated_ = false;
    bool endLineRead_ = false;
    // Junk lines since the last line of data, and those counted as skipped.
    int junkRun_ = 0;
    std::uint64_t skipped_ = 0;
    // The input read since the last line of data, as long as it may turn out to be no part of
    // the data: the lines the slow path judged and the line ends between them.
    std::string held_;
    // What of it lay before the window below when the data ended.
    std::string readPast_;
};
