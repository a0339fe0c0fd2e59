// Decodes a GZip file: every member, inflated into one output file.
#include "GZipDecoder.h"

#include "CharsetConverter.h"
#include "GZipMembersbuf.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekText.h"
#include "Vekrewindstreambuf.h"

bool GZipDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    Header header;
    return readHeader(input, header) == HeaderStatus::Valid;
}

namespace {

// The stored name is Latin-1 by RFC 1952, but gzip on today's systems stores the bytes of a
// UTF-8 name as they are: valid UTF-8 stays, anything else is read as Latin-1.
std::string storedNameToUTF8(const std::string& name)
{
    if (CharsetConverter::isUTF8(name))
        return name;
    std::string out;
    out.reserve(name.size() * 2);
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
            continue;
        }
        out.push_back(static_cast<char>(0xC0 | byte >> 6));
        out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
    return out;
}

} // namespace

std::string GZipDecoder::outputName(const Header& header) const
{
    // An empty stored name names nothing: the input's name serves, as when there is none.
    if (header.hasName && !header.name.empty())
        return storedNameToUTF8(header.name);
    // The short forms of ".tar.gz" give back the archive's name, as gzip -d names them.
    for (const char* suffix : {".tgz", ".taz"}) {
        if (context.inputName.size() > 4 &&
            Vek::equalsLowerCase(std::string_view(context.inputName).substr(context.inputName.size() - 4), suffix))
            return context.inputName.substr(0, context.inputName.size() - 4) + ".tar";
    }
    // Otherwise three characters go whatever they are, ".gz" or not.
    return context.inputName.size() > 3 ? context.inputName.substr(0, context.inputName.size() - 3) : std::string();
}

void GZipDecoder::decode()
{
    Header first;
    if (readHeader(*source, first) != HeaderStatus::Valid)
        VEK_THROW(Vek::InternalError, "prematureeoferror");
    bool trailerMismatch = false;
    bool trailingData = false;
    std::string path;
    {
        GZipMembersbuf body(source);
        // What it inflates is one file whatever it holds: a .tgz gives the archive itself.
        path = extract(body, outputName(first), false);
        trailerMismatch = body.trailerMismatch();
        trailingData = body.trailingData();
    }
    // MTIME 0 stores no time (gzip -n): the file keeps the time of its writing.
    if (first.modificationTime != 0)
        folder().setModificationTime(path, Vek::Time::fromSeconds(first.modificationTime, Vek::Time::kUnixEpoch));
    reportFile(path, "", true);
    warnIfCut();
    // A damaged download must not pass as a clean one: the file stays, with a warning.
    if (trailerMismatch)
        warning(Vek::formatText("gziptrailerwarning", {decodedName}));
    if (trailingData)
        ignoreTrailingData();
}
