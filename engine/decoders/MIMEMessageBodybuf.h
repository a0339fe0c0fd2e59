// The body of a single-part message in an input that may hold further messages after it.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

class MIMEBoundarybuf;

// Reads the body line by line from the message stream and ends before an empty line that is
// followed by the header block of another message, which stays in the stream: mails saved one
// after the other into one file (a folder, a saved thread) each keep their own body. With
// partialOnly, only a "message/partial" message ends it, as the fragments of a split message
// may carry whole messages of their own, and it may follow the last line without an empty line.
class MIMEMessageBodybuf : public std::streambuf {
public:
    MIMEMessageBodybuf(MIMEBoundarybuf& stream, bool partialOnly);
    MIMEMessageBodybuf(const MIMEMessageBodybuf&) = delete;
    MIMEMessageBodybuf& operator=(const MIMEMessageBodybuf&) = delete;

    // Whether the lines at the start of in are the header block of a message.
    static bool startsMessage(std::streambuf& in, bool partialOnly);

protected:
    int underflow() override;

private:
    // Looks at the lines that follow without taking them.
    bool nextStartsMessage();

    // Lines are handed out in pieces of at most this many bytes.
    static constexpr std::size_t kLineLimit = 4096;

    MIMEBoundarybuf& stream_;
    bool partialOnly_;
    bool ended_ = false;
    bool first_ = true;
    std::string shown_;
};
