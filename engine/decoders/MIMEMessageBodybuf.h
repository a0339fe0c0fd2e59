// The body of a single-part message in an input that may hold further messages after it.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

class MIMEBoundarybuf;

// Reads the body line by line from the message stream and ends before the next message, which
// stays in the stream: mails saved one after the other into one file (a folder, a saved thread)
// each keep their own body.
class MIMEMessageBodybuf : public std::streambuf {
public:
    // What ends the body besides the end of the input.
    enum class Ends {
        // An empty line followed by the header block of another message.
        Message,
        // The header block of a "message/partial" message, with or without an empty line before
        // it: the fragments of a split message may carry whole messages of their own.
        Partial,
        // Nothing but an mbox "From " line.
        FromLine,
    };

    // With fromLines (the input is an mbox folder), an mbox "From " line also ends the body,
    // with or without an empty line before it; the empty line belongs to neither mail, and
    // neither does one at the end of the input.
    MIMEMessageBodybuf(MIMEBoundarybuf& stream, Ends ends, bool fromLines);
    MIMEMessageBodybuf(const MIMEMessageBodybuf&) = delete;
    MIMEMessageBodybuf& operator=(const MIMEMessageBodybuf&) = delete;

    // Whether the lines at the start of in are the header block of a message.
    static bool startsMessage(std::streambuf& in, bool partialOnly);
    // The body ended before the next message, which stays in the stream, rather than at the end
    // of the input.
    bool endedBeforeMessage() const { return ended_; }

protected:
    int underflow() override;

private:
    // Looks at the lines that follow without taking them.
    bool nextStartsMessage();

    // Lines are handed out in pieces of at most this many bytes.
    static constexpr std::size_t kLineLimit = 4096;

    MIMEBoundarybuf& stream_;
    Ends ends_;
    bool fromLines_;
    bool ended_ = false;
    bool first_ = true;
    // The last piece handed out ended its line: the next one starts a line.
    bool atLineStart_ = true;
    std::string shown_;
};
