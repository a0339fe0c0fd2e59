// Decodes a GZip file: every member, inflated into one output file.
#include "GZipDecoder.h"

#include "GZipMembersbuf.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "Vekrewindstreambuf.h"

bool GZipDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    Header header;
    return readHeader(input, header) == HeaderStatus::Valid;
}

std::string GZipDecoder::outputName(const Header& header) const
{
    // An empty stored name names nothing: the input's name serves, as when there is none.
    if (header.hasName && !header.name.empty())
        return header.name;
    // Three characters go whatever they are: "a.tgz" gives "a.", made legal as "a_".
    return inputName.size() > 3 ? inputName.substr(0, inputName.size() - 3) : std::string();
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
        Vek::setModificationTime(path, Vek::Time::fromSeconds(first.modificationTime, Vek::Time::kUnixEpoch));
    reportFile(path, "", true);
    warnIfCut();
    // A damaged download must not pass as a clean one: the file stays, with a warning.
    if (trailerMismatch)
        warning(Vek::formatText("gziptrailerwarning", {decodedName}));
    if (trailingData)
        ignoreTrailingData();
}
