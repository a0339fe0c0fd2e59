// The body of a single-part message in an input that may hold further messages after it.
#include "MIMEMessageBodybuf.h"

#include "MIMEBoundarybuf.h"
#include "MIMEEntity.h"
#include "MboxFromLine.h"
#include "VekStreams.h"
#include "VekText.h"
#include "Vekrewindstreambuf.h"

#include <cctype>
#include <string_view>
#include <utility>

namespace {

// A header block longer than this is no header block: the look ahead stays short.
constexpr int kHeaderLines = 64;

bool isFieldName(std::string_view name)
{
    if (name.empty())
        return false;
    for (const char c : name) {
        if (c <= ' ' || c >= 127 || c == ':')
            return false;
    }
    return true;
}

} // namespace

MIMEMessageBodybuf::MIMEMessageBodybuf(MIMEBoundarybuf& stream, Ends ends, bool fromLines)
    : stream_(stream), ends_(ends), fromLines_(fromLines)
{
    setg(nullptr, nullptr, nullptr);
}

bool MIMEMessageBodybuf::startsMessage(std::streambuf& in, bool partialOnly)
{
    bool mimeVersion = false, from = false, to = false, subject = false, newsgroups = false, partial = false;
    bool contentType = false;
    std::string line;
    for (int i = 0; i < kHeaderLines; ++i) {
        const bool ended = Vek::atEnd(in);
        Vek::getline(in, line, 999);
        if (line.empty() || ended)
            break;
        if (line.front() == ' ' || line.front() == '\t') {
            if (i == 0)
                return false;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || !isFieldName(std::string_view(line).substr(0, colon)))
            return false;
        const std::string name = Vek::toLower(line.substr(0, colon));
        mimeVersion |= name == "mime-version";
        from |= name == "from";
        to |= name == "to";
        subject |= name == "subject";
        newsgroups |= name == "newsgroups";
        if (name == "content-type") {
            contentType = true;
            partial |= Vek::toLower(Vek::trim(line.substr(colon + 1))).starts_with("message/partial");
        }
    }
    const bool message =
        mimeVersion || ((to || newsgroups) && from && subject) || (contentType && (to || newsgroups || from || subject));
    return message && (partial || !partialOnly);
}

bool MIMEMessageBodybuf::nextStartsMessage()
{
    std::string looked;
    bool next = false;
    {
        Vek::rewindstreambuf probe(&stream_);
        if (fromLines_) {
            std::string line;
            Vek::getline(probe, line, kLineLimit);
            next = isMboxFromLine(line);
            probe.rewind();
        }
        if (!next && ends_ != Ends::FromLine)
            next = startsMessage(probe, ends_ == Ends::Partial);
        probe.stopRecording();
        looked = probe.takeReplay();
    }
    stream_.unread(looked);
    return next;
}

int MIMEMessageBodybuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (ended_ || Vek::atEnd(stream_))
        return traits_type::eof();
    std::string ending;
    Vek::getline(stream_, shown_, kLineLimit, &ending);
    const bool lineStart = std::exchange(atLineStart_, !ending.empty());
    // In a folder the next mail's "From " line may follow the last line directly.
    if (fromLines_ && lineStart && isMboxFromLine(shown_)) {
        stream_.unread(shown_ + ending);
        ended_ = true;
        return traits_type::eof();
    }
    // The empty line that parts two messages belongs to neither body, nor does the one that
    // ends a folder.
    if (shown_.empty() && !ending.empty() && ((fromLines_ && Vek::atEnd(stream_)) || nextStartsMessage())) {
        ended_ = true;
        return traits_type::eof();
    }
    // Fragments saved one after the other follow each other without an empty line; the header
    // that opens the first fragment's body is the enclosed message's own.
    const bool first = std::exchange(first_, false);
    if (ends_ == Ends::Partial && lineStart && !first && isHeaderLine(shown_)) {
        stream_.unread(shown_ + ending);
        if (nextStartsMessage()) {
            ended_ = true;
            return traits_type::eof();
        }
        Vek::getline(stream_, shown_, kLineLimit, &ending);
    }
    shown_ += ending;
    setg(shown_.data(), shown_.data(), shown_.data() + shown_.size());
    return shown_.empty() ? traits_type::eof() : traits_type::to_int_type(shown_.front());
}
