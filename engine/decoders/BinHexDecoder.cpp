// Decodes a BinHex 4.0 file: the banner, then a Macintosh file as 6-bit text between two ":".
#include "BinHexDecoder.h"

#include "BinHexCRC.h"
#include "BinHexstreambuf.h"
#include "VekCRCbuf.h"
#include "VekCatalogue.h"
#include "VekFileSystem.h"
#include "VekIncompleteFiles.h"
#include "VekMacintoshFile.h"
#include "VekStreams.h"
#include "Vekbstreambuf.h"
#include "Vekrewindstreambuf.h"

#include <string>

namespace {

// The banner and the first line of text are read with this limit.
constexpr std::size_t kLineLimit = 1024;
// Empty lines looked through between the banner and the first line of data.
constexpr int kBlankLinesAfterBanner = 8;

using Traits = std::streambuf::traits_type;

// Moves to just after the ":" that opens the text: the first one at the start of a line, blanks
// before it allowed. Lines before it (the banner, a mailer's words) are passed over whatever
// they hold, so that a ":" inside them is not taken for the start.
void skipToStart(std::streambuf& in)
{
    bool lineStart = true;
    for (int c = in.sgetc(); !Traits::eq_int_type(c, Traits::eof()); c = in.snextc()) {
        if (c == ':' && lineStart) {
            in.sbumpc();
            return;
        }
        if (c == '\r' || c == '\n')
            lineStart = true;
        else if (c != ' ' && c != '\t')
            lineStart = false;
    }
}

} // namespace

bool BinHexDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    std::string line;
    Vek::getline(input, line, kLineLimit);
    if (!BinHexstreambuf::isBanner(line))
        return false;
    // macutils leaves an empty line between the banner and the data.
    int blank = 0;
    do
        Vek::getline(input, line, kLineLimit);
    while (line.empty() && !Vek::atEnd(input) && ++blank < kBlankLinesAfterBanner);
    return BinHexstreambuf::isBinHexLine(line);
}

void BinHexDecoder::decode()
{
    skipToStart(*source);
    std::string path;
    std::string name;
    // Where text cut short ended: in the data fork, or after it.
    enum class Cut { None, Data, Resource } cut = Cut::None;
    std::uint64_t written = 0;
    std::uint32_t dataLength = 0;
    {
        BinHexstreambuf bytes(source);
        // The stored checksums are read past the checksumming filters.
        Vek::bstreambuf stored(&bytes);
        Vek::FinderInfo info;
        std::uint32_t resourceLength = 0;
        {
            Vek::CRCbuf<BinHexCRC> checked(&bytes);
            Vek::bstreambuf in(&checked);
            name = in.readString(in.read8());
            in.read8(); // the version, always 0
            in.read(info.type.data(), 4);
            in.read(info.creator.data(), 4);
            info.flags = in.read16();
            dataLength = in.read32();
            resourceLength = in.read32();
            headerCRC = checked.inputValue();
        }
        storedHeaderCRC = stored.read16();

        // Taken once the header is whole, so that a header cut short leaves no empty file.
        path = Vek::MacintoshFile::reserveUniquePath(Vek::sanitiseFileName(name), &folder());
        Vek::MacintoshFile file(context.folder);
        file.openReserved(path);
        file.setFinderInfo(info);
        try {
            {
                Vek::CRCbuf<BinHexCRC> checked(&bytes);
                file.writeDataFork(checked, dataLength);
                dataCRC = checked.inputValue();
            }
            storedDataCRC = stored.read16();
            {
                Vek::CRCbuf<BinHexCRC> checked(&bytes);
                if (resourceLength != 0)
                    file.writeResourceFork(checked, resourceLength);
                resourceCRC = checked.inputValue();
            }
            storedResourceCRC = stored.read16();
        } catch (const Vek::InternalError& error) {
            // Text cut short still gave what it holds: the file stays, with a warning.
            if (error.key() != "prematureeoferror")
                throw;
            folder().keepIncomplete(path);
            folder().keepIncomplete(Vek::MacintoshFile::companionPath(path));
            const std::uint64_t data = folder().fileSize(path);
            cut = data < dataLength ? Cut::Data : Cut::Resource;
            written = data;
        }
        file.save();
    }
    // The closing ":" that ended the text.
    if (cut == Cut::None && source->sgetc() == ':')
        source->sbumpc();
    reportFile(path, "", true);
    if (cut == Cut::Data) {
        warning(Vek::formatText("incompletesizewarning",
                                {decodedName, std::to_string(written), std::to_string(dataLength)}));
        return;
    }
    if (cut == Cut::Resource) {
        warning(Vek::formatText("incompletewarning", {decodedName}));
        return;
    }

    // A damaged file still yields what it holds; the log says which part may be wrong.
    if (headerCRC != storedHeaderCRC)
        warning(Vek::formatText("binhexheadercrcwarning", {decodedName}));
    if (dataCRC != storedDataCRC)
        warning(Vek::formatText("binhexdatacrcwarning", {decodedName}));
    if (resourceCRC != storedResourceCRC)
        warning(Vek::formatText("binhexresourcecrcwarning", {decodedName}));
}
