// One fragment of a message sent as several "message/partial" mails.
#include "SegmentedMIMEDecoder.h"

#include "VekCRC32.h"
#include "VekText.h"

#include "MIMEEntity.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekStreams.h"
#include "Vekfilebuf.h"

#include <cctype>
#include <cerrno>
#include <cstdio>

namespace {

// Fields that describe the enclosed message rather than the mail that carries a fragment.
bool belongsToEnclosed(const std::string& line)
{
    static const char* const kPrefixes[] = {"mime-version", "content-", "subject", "message-id", "encrypted"};
    const std::string text = Vek::toLower(line);
    for (const char* prefix : kPrefixes) {
        if (text.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

void put(std::streambuf& out, const std::string& text)
{
    if (out.sputn(text.data(), static_cast<std::streamsize>(text.size())) != static_cast<std::streamsize>(text.size()))
        VEK_THROW(Vek::WriteError);
}

std::string checkedIdentity(const std::string& id, std::uint32_t number)
{
    if (id.empty())
        VEK_THROW(Vek::InternalError, "nopartialiderror");
    if (number == 0)
        VEK_THROW(Vek::InternalError, "badsegmentnumbererror", "0");
    return id;
}

} // namespace

SegmentedMIMEDecoder::SegmentedMIMEDecoder(Decoder& parent, std::streambuf* input, std::vector<std::string> headerLines,
                                           const std::string& id, std::uint32_t number, std::uint32_t total)
    : SegmentedDecoder(parent, input, checkedIdentity(id, number), number, total),
      headerLines_(std::move(headerLines)), identity_(id)
{
    // The identity comes from the mail: it names files only as a legal name.
    joinedPath = folder().uniquePath(Vek::sanitiseFileName(Vek::sanitiseFileName(identity_) + ".mim"));
    // Two ids can make one legal name ("a/b" and "a:b", or a long one cut short): the whole id
    // tells them apart.
    Vek::CRC32 crc;
    crc.update(identity_.data(), identity_.size());
    char words[48];
    std::snprintf(words, sizeof words, "id=%08x-%zu", crc.value(), identity_.size());
    postIdentity = words;
}

void SegmentedMIMEDecoder::writePrologue(std::streambuf& out)
{
    for (const std::string& line : headerLines_) {
        if (!belongsToEnclosed(line))
            put(out, line + "\r\n");
    }
    put(out, "subject: " + identity_ + "\r\n");
}

void SegmentedMIMEDecoder::appendSegment(std::uint32_t index, std::streambuf& segment, std::streambuf& out)
{
    if (index != 0) {
        SegmentedDecoder::appendSegment(index, segment, out);
        return;
    }
    // The enclosed message's header: only its own known fields are kept.
    std::vector<std::string> fields;
    std::size_t budget = MIMEEntity::kFieldBudget;
    std::string line;
    while (budget > 0) {
        Vek::getline(segment, line, budget);
        if (line.empty())
            break;
        budget -= std::min(budget, line.size());
        if ((line.front() == ' ' || line.front() == '\t') && !fields.empty()) {
            fields.back() += " " + line.substr(line.find_first_not_of(" \t") == std::string::npos
                                                   ? line.size()
                                                   : line.find_first_not_of(" \t"));
        } else {
            fields.push_back(line);
        }
    }
    for (const std::string& field : fields) {
        if (isHeaderLine(field) && belongsToEnclosed(field))
            put(out, field + "\r\n");
    }
    put(out, "\r\n");
    // The rest, with the progress of the first segment.
    SegmentedDecoder::appendSegment(index, segment, out);
}
