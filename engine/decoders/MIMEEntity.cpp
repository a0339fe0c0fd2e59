// One message, part or nested message being read: its header fields and where its files go.
#include "MIMEEntity.h"
#include "VekText.h"

#include "MIMEBoundarybuf.h"
#include "MIMEHeaderWords.h"
#include "VekStreams.h"

#include <algorithm>
#include <cctype>

namespace {

bool isBlank(int c)
{
    return c == ' ' || c == '\t';
}

} // namespace

// An absent parameter and an empty one both give "".
std::string MIMEParameters::get(const std::string& name) const
{
    const auto found = parameters.find(name);
    return found == parameters.end() ? std::string() : found->second;
}

// Values from sections or "name*=" are already UTF-8, so only plain values go through encoded-word
// decoding.
std::string MIMEParameters::text(const std::string& name) const
{
    const std::string value = get(name);
    return extended.count(name) != 0 ? value : MIMEHeaderWords::decode(value);
}

// Quotes toggle the state, so a ";" inside them stays in its piece: "text/plain; name=\"a;b\""
// gives the pieces "text/plain" and " name=\"a;b\"".
MIMEParameters parseParameters(const std::string& field)
{
    std::vector<std::string> pieces(1);
    bool quoted = false;
    for (char c : field) {
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    MIMEParameters result;
    result.value = Vek::trim(pieces.front());
    std::vector<std::pair<std::string, std::string>> written;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const std::size_t equals = pieces[i].find('=');
        const std::string name = Vek::toLower(Vek::trim(pieces[i].substr(0, equals)));
        // An empty name, as after a trailing ";", is skipped; a piece without "=" keeps its name
        // with an empty value.
        if (name.empty())
            continue;
        std::string value = equals == std::string::npos ? std::string() : Vek::trim(pieces[i].substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        written.emplace_back(name, value);
    }
    MIMEHeaderWords::joinParameters(written, result.parameters, result.extended);
    return result;
}

// Reads the first line within kFieldBudget; an empty one is the blank line that ends the header
// block. Each following line that starts with a space or tab continues the field: its leading
// blanks are dropped and it is joined on with one space, and used keeps the whole field within
// kFieldBudget.
bool MIMEEntity::readHeaderField(std::streambuf& in, MIMEBoundarybuf* boundaries)
{
    std::string line;
    Vek::getline(in, line, kFieldBudget);
    if (line.empty())
        return false;
    std::size_t used = line.size();
    while (used < kFieldBudget && isBlank(in.sgetc())) {
        while (isBlank(in.sgetc()))
            in.sbumpc();
        std::string more;
        Vek::getline(in, more, kFieldBudget - used);
        if (more.empty())
            break;
        line += ' ';
        line += more;
        used += more.size();
    }
    // A field past the count or size limit has still been consumed, so true keeps the caller
    // reading to the end of the block while nothing more is stored.
    if (lines.size() >= kHeaderFields || headerSize + line.size() > kHeaderBudget)
        return true;
    headerSize += line.size();
    const std::size_t colon = line.find(':');
    const std::string name = Vek::toLower(Vek::trim(line.substr(0, colon)));
    const std::string value = colon == std::string::npos ? std::string() : Vek::trim(line.substr(colon + 1));
    // Only the last value of a repeated name stays in headers, while lines keeps every field.
    headers[name] = value;
    lines.push_back(line);
    // The boundary is pushed for any content type that has one; a type that is not multipart/ then
    // marks the body as lying between delimiters.
    if (name == "content-type") {
        const MIMEParameters type = parseParameters(value);
        const auto boundary = type.parameters.find("boundary");
        if (boundary != type.parameters.end()) {
            if (boundaries)
                boundaries->push(boundary->second);
            if (Vek::toLower(type.value).rfind("multipart/", 0) != 0)
                delimitedBody = true;
        }
    }
    return true;
}

std::string MIMEEntity::header(const std::string& name) const
{
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

std::string MIMEEntity::text(const std::string& name) const
{
    return MIMEHeaderWords::decode(header(name));
}

std::string MIMEEntity::contentType() const
{
    const std::string type = header("content-type");
    // "Text/HTML; charset=x" gives "text/html".
    return Vek::toLower(Vek::trim(type.substr(0, type.find(';'))));
}

// Lines are read up to the first empty one or the end of the input.
bool isMIMEMessage(std::streambuf& in)
{
    bool mimeVersion = false, from = false, to = false, subject = false, newsgroups = false, contentType = false;
    std::string line;
    for (;;) {
        const bool ended = Vek::atEnd(in);
        Vek::getline(in, line, 999);
        // Reading at most 999 characters means a longer line shows up as over 998, and such a line
        // rules out a header block.
        if (line.size() > 998)
            return false;
        if (line.empty() || ended)
            break;
        // The name with its ":" (or the whole line), without white space at its ends; looked at
        // in place, as every line of a long text without an empty line comes here.
        const std::size_t colon = line.find(':');
        const std::string_view name =
            Vek::trimmed(std::string_view(line).substr(0, colon == std::string::npos ? colon : colon + 1));
        // A NUL or a byte above 127 in a name rules out a header block.
        if (Vek::hasNulOrHighByte(name))
            return false;
        mimeVersion |= Vek::equalsLowerCase(name, "mime-version:");
        from |= Vek::equalsLowerCase(name, "from:");
        to |= Vek::equalsLowerCase(name, "to:");
        subject |= Vek::equalsLowerCase(name, "subject:");
        newsgroups |= Vek::equalsLowerCase(name, "newsgroups:");
        contentType |= Vek::equalsLowerCase(name, "content-type:");
    }
    // Accepted with MIME-Version alone, with From and Subject plus To or Newsgroups, or with
    // Content-Type plus any one of those four.
    return mimeVersion || ((to || newsgroups) && from && subject) ||
           (contentType && (to || newsgroups || from || subject));
}

// The name before the first colon is trimmed and lower-cased, then matched exactly against the
// list.
bool isHeaderLine(const std::string& line)
{
    static const char* const kNames[] = {
        "path", "return-path", "received", "reply-to", "from", "sender", "date", "to", "cc", "bcc",
        "message-id", "resent-reply-to", "resent-from", "resent-sender", "resent-date", "resent-to",
        "resent-cc", "resent-bcc", "resent-message-id", "in-reply-to", "references", "keywords", "subject",
        "comments", "encrypted", "mime-version", "content-type", "content-description",
        "content-transfer-encoding", "content-location",
    };
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string name = Vek::toLower(Vek::trim(line.substr(0, colon)));
    return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* known) { return name == known; });
}

// "application/x-pdf" drops its "x-" and gives "pdf document", "image/png" gives "png image", and
// a type with no minor part, such as "audio", gives "audio document".
std::string generatedPartName(const std::string& contentType)
{
    const std::size_t slash = contentType.find('/');
    const std::string major = contentType.substr(0, slash);
    std::string minor = slash == std::string::npos ? std::string() : contentType.substr(slash + 1);
    if (minor.rfind("x-", 0) == 0)
        minor.erase(0, 2);
    if (minor.empty())
        return major == "application" ? "document" : major + " document";
    return minor + " " + (major == "application" ? "document" : major);
}
