// The chain of stream buffers a part's body is read through: where it ends, the transport's line
// ends, the transfer decoding.
#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

class Base64streambuf;
class MIMEBoundarybuf;
class MIMEMessageBodybuf;
class QuotedPrintablestreambuf;
class Textstreambuf;
class UUstreambuf;

class MIMEBodyFilters {
public:
    // What the body is, as far as its chain goes.
    enum class Body {
        File,     // a file, or a file a decoder of its own reads: in a single-part message it
                  // ends where the next message begins
        Fragment, // a "message/partial" fragment: in a single-part message it ends at the next
                  // fragment's header
        Text,     // text written as a file: the transport's line ends become LF
        Shown,    // read as it comes: texts shown in the page, attached messages
    };
    struct Part {
        // Lower-case and trimmed.
        std::string encoding;
        Body body = Body::Shown;
        bool inMultipart = false;
        // The input is an mbox folder: a "From " line ends a single-part message's texts as well.
        bool mbox = false;
        // The body is UU data whose begin line was read (readUUBegin).
        bool uu = false;
    };
    // How a UU body ended (finishUU).
    struct UUEnd {
        std::uint64_t skippedLines = 0;
        // The data ended with its end line rather than at text or at the end of the part.
        bool terminated = false;
    };

    // Transfer encodings that carry a UU file: its begin line, body and end line.
    static bool isUUEncoding(const std::string& encoding);
    // Reads up to the begin line of a UU part and gives the name on it; false, with what was read
    // put back, when no begin line comes within the first lines.
    static bool readUUBegin(MIMEBoundarybuf& stream, std::string& name);

    // Drops a line end that opens a body, before any transfer decoding, so that the decoded bytes
    // are never touched.
    static void skipOpeningLineEnd(std::streambuf& in);

    MIMEBodyFilters(MIMEBoundarybuf& stream, const Part& part);
    ~MIMEBodyFilters();
    MIMEBodyFilters(const MIMEBodyFilters&) = delete;
    MIMEBodyFilters& operator=(const MIMEBodyFilters&) = delete;

    // The body, decoded.
    std::streambuf& body() { return *body_; }
    // The lenient Base64 decoder or the quoted-printable one, when the body has that encoding.
    const Base64streambuf* base64() const { return base64_; }
    const QuotedPrintablestreambuf* quotedPrintable() const { return quotedPrintable_; }
    // Ends a UU body: what its decoder read past the data goes back into the stream, and the end
    // line (with the "`" or blank lines before it) is taken with the body, since in a message
    // that runs to the end of the input it would be taken for the start of the next one.
    UUEnd finishUU();
    // In a single-part message: the body ended before the next message (or mail of a folder),
    // which stays in the stream, rather than at the end of the input.
    bool endedBeforeMessage() const;

private:
    MIMEBoundarybuf& stream_;
    std::unique_ptr<MIMEMessageBodybuf> single_;
    std::unique_ptr<Textstreambuf> transportLines_;
    std::unique_ptr<std::streambuf> decoded_;
    std::streambuf* body_ = nullptr;
    UUstreambuf* uu_ = nullptr;
    Base64streambuf* base64_ = nullptr;
    QuotedPrintablestreambuf* quotedPrintable_ = nullptr;
};
