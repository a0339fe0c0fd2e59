// UUstreambuf: UU body lines to bytes when read, bytes to UU body lines when written.
#pragma once

#include "Text2BinaryDecoder.h"
#include "Text2BinaryVector.h"
#include "TextLineEndbuf.h"

#include <array>
#include <exception>
#include <string>

// Reading ignores line ends: each line is a length character L and the characters of
// ceil(L / 3) groups; anything beyond them is read as the next line's length character.
// A length character of space or "`" ends the data. Writing gives lines of 45 bytes, each
// ended by CR LF, the last one padded to whole groups; the begin and end lines are the
// owner's.
class UUstreambuf : public std::streambuf {
public:
    explicit UUstreambuf(std::streambuf* below);
    // Encodes and writes what is still waiting.
    ~UUstreambuf() override;
    UUstreambuf(const UUstreambuf&) = delete;
    UUstreambuf& operator=(const UUstreambuf&) = delete;

    // Whether a line (without its line end) has the exact length its length character calls
    // for; any character with a UU value counts, 45 is no limit here.
    static bool isBodyLine(const std::string& line);

    // Reading ends at an empty line after the data, as at a line of length 0 whose space was
    // stripped: for a segment in the text of a mail, which a signature or the next mail of a
    // folder may follow. (A joined file keeps the empty lines of its mails, between its lines.)
    void stopAtEmptyLine() { stopAtEmptyLine_ = true; }

protected:
    int underflow() override;
    int overflow(int c) override;
    int sync() override;

private:
    enum class Line {
        Data, // a line was decoded
        Zero, // a line of length 0: the end of the data
        End,  // the end of the input before a length character
    };
    // Decodes the lines that lie whole in the window and hold only valid characters, while
    // more than a line's bytes fit before limit; decodeLine takes whatever stops it.
    void decodeLines(char*& out, const char* limit);
    Line decodeLine(char*& out);
    // Counts a line-end character; true when it ends an empty line.
    bool countBreak(char c);
    bool writeLines(const char* bytes, std::size_t n);

    static constexpr std::size_t kLineBytes = 45;
    static constexpr std::size_t kLineChars = 60;
    // A block of whole lines: one line per call would give the same bytes, at a call per
    // 45 bytes; a fill of 64 KiB or more goes to a file without a copy.
    static constexpr std::size_t kBufferSize = kLineBytes * 2048;

    Vek::TextLineEndbuf lines_;
    Text2BinaryDecoder converter_;
    // The vector loop of the processor's level, chosen at construction; null for scalar.
    text2binary::VectorDecode vector_;
    // The vector loop may write beyond what it decoded.
    std::array<char, kBufferSize + text2binary::kVectorSlack> buffer_;
    // An error met after some lines of a block were decoded; raised once those are read.
    std::exception_ptr pending_;
    // Line ends read since the last line of data, and whether the last of them was a CR.
    int breaks_ = 0;
    bool afterCR_ = false;
    bool stopAtEmptyLine_ = false;
    // A line of data was read.
    bool started_ = false;
    // A length-0 line ended a block that had bytes: the next read is the end of the data.
    bool endPending_ = false;
};
