// The chain of stream buffers a part's body is read through: where it ends, the transport's line
// ends, the transfer decoding.
#include "MIMEBodyFilters.h"

#include "Base64streambuf.h"
#include "MIMEBoundarybuf.h"
#include "MIMEMessageBodybuf.h"
#include "QuotedPrintablestreambuf.h"
#include "Textstreambuf.h"
#include "UUDecoder.h"
#include "UUstreambuf.h"
#include "VekStreams.h"
#include "VekText.h"

namespace {

// Lines around a UU body are looked at in pieces of this many characters.
constexpr std::size_t kLineLimit = 4096;

} // namespace

void MIMEBodyFilters::skipOpeningLineEnd(std::streambuf& in)
{
    if (in.sgetc() == '\r')
        in.sbumpc();
    if (in.sgetc() == '\n')
        in.sbumpc();
}

bool MIMEBodyFilters::isUUEncoding(const std::string& encoding)
{
    return encoding == "x-uuencode" || encoding == "x-uue" || encoding == "uuencode" || encoding == "uue";
}

bool MIMEBodyFilters::readUUBegin(MIMEBoundarybuf& stream, std::string& name)
{
    constexpr int kLinesBeforeBegin = 20;
    std::string read;
    std::string line;
    std::string ending;
    for (int i = 0; i < kLinesBeforeBegin && !Vek::atEnd(stream); ++i) {
        Vek::getline(stream, line, kLineLimit, &ending);
        read += line + ending;
        if (UUDecoder::beginLineName(line, name))
            return true;
    }
    stream.unread(read);
    return false;
}

MIMEBodyFilters::MIMEBodyFilters(MIMEBoundarybuf& stream, const Part& part) : stream_(stream)
{
    if (part.uu) {
        auto uu = std::make_unique<UUstreambuf>(&stream);
        uu_ = uu.get();
        decoded_ = std::move(uu);
        body_ = decoded_.get();
        return;
    }
    // The body of a single-part message ends where a next message begins, in a folder file.
    if (!part.inMultipart) {
        using Ends = MIMEMessageBodybuf::Ends;
        if (part.body == Body::File || part.body == Body::Fragment)
            single_ = std::make_unique<MIMEMessageBodybuf>(
                stream, part.body == Body::Fragment ? Ends::Partial : Ends::Message, part.mbox);
        else if (part.mbox)
            // Texts and attached messages of a folder's mails hold anything but the next mail's
            // "From " line.
            single_ = std::make_unique<MIMEMessageBodybuf>(stream, Ends::FromLine, true);
    }
    std::streambuf* raw = single_ ? static_cast<std::streambuf*>(single_.get()) : &stream;
    // A text written as a file keeps the sender's bytes: the line ends the transport made become
    // the platform's LF; a Base64 or binary body is the sender's bytes as it stands.
    if (part.body == Body::Text && part.encoding != "base64" && part.encoding != "binary")
        transportLines_ =
            std::make_unique<Textstreambuf>(raw, Textstreambuf::LineEnd::LF, part.encoding == "quoted-printable");
    std::streambuf* transport = transportLines_ ? static_cast<std::streambuf*>(transportLines_.get()) : raw;
    if (part.encoding == "base64") {
        auto lenient = std::make_unique<Base64streambuf>(*raw);
        lenient->skipStrayCharacters();
        base64_ = lenient.get();
        decoded_ = std::move(lenient);
    } else if (part.encoding == "quoted-printable") {
        auto qp = std::make_unique<QuotedPrintablestreambuf>(transport);
        quotedPrintable_ = qp.get();
        decoded_ = std::move(qp);
    }
    body_ = decoded_ ? decoded_.get() : transport;
}

MIMEBodyFilters::~MIMEBodyFilters() = default;

bool MIMEBodyFilters::endedBeforeMessage() const
{
    return single_ && single_->endedBeforeMessage();
}

MIMEBodyFilters::UUEnd MIMEBodyFilters::finishUU()
{
    UUEnd end{uu_->skippedLines(), uu_->terminated()};
    const std::string readPast = uu_->takeReadPast();
    decoded_.reset();
    uu_ = nullptr;
    body_ = &stream_;
    stream_.unread(readPast);
    if (!end.terminated)
        return end;
    // The decoder stops before the "`" or blank line that ends the data.
    std::string taken;
    std::string line;
    std::string ending;
    do {
        Vek::getline(stream_, line, kLineLimit, &ending);
        taken += line + ending;
    } while ((Vek::trim(line) == "`" || Vek::trim(line).empty()) && !ending.empty() && taken.size() < kLineLimit);
    if (Vek::trim(line) != "end")
        stream_.unread(taken);
    return end;
}
