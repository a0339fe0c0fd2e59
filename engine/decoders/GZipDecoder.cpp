// Decodes a GZip file: every member, inflated into one output file.
#include "GZipDecoder.h"

#include "GZipstreambuf.h"
#include "VekCRC32.h"
#include "VekCRCbuf.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekStreams.h"
#include "Vekbstreambuf.h"
#include "Vekfilebuf.h"
#include "Vekrewindstreambuf.h"

#include <cerrno>

namespace {

constexpr unsigned char kID1 = 0x1F;

} // namespace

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
    const std::string path = Vek::uniquePath(Vek::sanitiseFileName(outputName(first)));

    bool trailerMatches = true;
    {
        Vek::basic_filebuf out;
        if (!out.open(path, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary))
            VEK_THROW(Vek::OSError, errno, path);
        GZipstreambuf body(source);
        // pigz, bgzip and concatenated files hold several members: like gzip -d, every member
        // that follows directly goes into the same file.
        for (;;) {
            std::uint32_t crc = 0;
            {
                Vek::CRCbuf<Vek::CRC32> checked(&body);
                bool ended = false;
                Vek::copy(checked, out, &ended);
                if (!ended)
                    VEK_THROW(Vek::InternalError, "writeerror");
                crc = checked.inputValue();
            }
            // The inflater gave back the bytes it did not use: the trailer is next in the source.
            Vek::bstreambuf trailer(source, Vek::bstreambuf::ByteOrder::LittleEndian);
            const std::uint32_t storedCRC = trailer.read32();
            const std::uint32_t storedSize = trailer.read32();
            if (storedCRC != crc || storedSize != static_cast<std::uint32_t>(body.totalOut()))
                trailerMatches = false;

            if (source->sgetc() != kID1)
                break;
            Header next;
            const HeaderStatus status = readHeader(*source, next);
            if (status == HeaderStatus::Truncated)
                VEK_THROW(Vek::InternalError, "prematureeoferror");
            // Bytes that only start like a member are not one; like gzip, we stop there.
            if (status == HeaderStatus::Foreign)
                break;
            body.restart();
        }
        if (!out.close())
            VEK_THROW(Vek::InternalError, "writeerror");
    }

    // MTIME 0 stores no time (gzip -n): the file keeps the time of its writing.
    if (first.modificationTime != 0)
        Vek::setModificationTime(path, Vek::Time::fromSeconds(first.modificationTime, Vek::Time::kUnixEpoch));
    reportFile(path, "", true);
    // A damaged download must not pass as a clean one: the file stays, with a warning.
    if (!trailerMatches)
        warning(Vek::formatText("gziptrailerwarning", {decodedName}));
}
