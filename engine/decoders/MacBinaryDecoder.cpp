// Decodes a MacBinary I, II or III file: a 128-byte header, the two forks and the comment.
#include "MacBinaryDecoder.h"

#include "MacBinaryCRC.h"
#include "VekCRCbuf.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekIncompleteFiles.h"
#include "VekLimitCounterbuf.h"
#include "VekMacintoshFile.h"
#include "VekStreams.h"
#include "Vekbstreambuf.h"
#include "Veknullstreambuf.h"
#include "Vekrewindstreambuf.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kHeaderSize = 128;
// Bytes 0 to 123 are checksummed.
constexpr std::size_t kChecked = 124;
constexpr std::size_t kNameField = 63;
constexpr std::size_t kCommentKeep = 200;
constexpr char kSignature[] = "mBIN";

using Header = std::array<char, kHeaderSize>;

std::uint32_t field(const Header& header, std::size_t at, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = value << 8 | static_cast<unsigned char>(header[at + i]);
    return value;
}

std::uint16_t checksum(const Header& header)
{
    MacBinaryCRC crc;
    crc.update(header.data(), kChecked);
    return crc.value();
}

// Forks are padded to a multiple of 128 bytes.
std::uint64_t padding(std::uint64_t length)
{
    return (kHeaderSize - length % kHeaderSize) % kHeaderSize;
}

// Reads and drops at most n bytes; returns how many there were.
std::uint64_t skipAtMost(std::streambuf& from, std::uint64_t n)
{
    Vek::LimitCounterbuf limited(&from, n, 0);
    Vek::basic_nullstreambuf sink;
    Vek::copy(limited, sink);
    return limited.readCount();
}

} // namespace

bool MacBinaryDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    Header header;
    if (input.sgetn(header.data(), kHeaderSize) != static_cast<std::streamsize>(kHeaderSize))
        return false;
    if (header[0] != 0 || header[74] != 0)
        return false;
    if (checksum(header) == field(header, 124, 2))
        return true;
    // Taken unsigned: every length above 63 fails, so no name reads past its field.
    if (static_cast<unsigned char>(header[1]) > kNameField)
        return false;
    const bool macBinaryI = std::all_of(header.begin() + 99, header.begin() + 126, [](char c) { return c == 0; });
    return macBinaryI || header[82] == 0 || std::memcmp(header.data() + 102, kSignature, 4) == 0;
}

void MacBinaryDecoder::decode()
{
    Header header;
    {
        // Only the header is checksummed: the forks carry no CRC of their own.
        Vek::CRCbuf<MacBinaryCRC> checked(source);
        Vek::bstreambuf in(&checked);
        in.read(header.data(), kChecked);
        computedCRC = checked.inputValue();
        in.read(header.data() + kChecked, kHeaderSize - kChecked);
    }
    storedCRC = static_cast<std::uint16_t>(field(header, 124, 2));

    const std::size_t nameLength = std::min<std::size_t>(static_cast<unsigned char>(header[1]), kNameField);
    Vek::FinderInfo info;
    std::copy_n(header.begin() + 65, 4, info.type.begin());
    std::copy_n(header.begin() + 69, 4, info.creator.begin());
    info.flags = static_cast<std::uint16_t>(field(header, 73, 1) << 8 | field(header, 101, 1));
    info.location = field(header, 75, 4);
    info.folder = static_cast<std::uint16_t>(field(header, 79, 2));
    const std::uint32_t dataLength = field(header, 83, 4);
    const std::uint32_t resourceLength = field(header, 87, 4);
    const std::uint32_t created = field(header, 91, 4);
    const std::uint32_t modified = field(header, 95, 4);
    const std::uint32_t commentLength = field(header, 99, 2);
    const std::uint32_t secondaryLength = field(header, 120, 2);

    const std::uint64_t secondary = secondaryLength + padding(secondaryLength);
    if (skipAtMost(*source, secondary) != secondary)
        VEK_THROW(Vek::InternalError, "prematureeoferror");

    // Taken right before the data is written, so that a header cut short leaves no empty file.
    const std::string path =
        Vek::MacintoshFile::reserveUniquePath(Vek::sanitiseFileName(std::string(header.data() + 2, nameLength)), &folder());
    Vek::MacintoshFile file(context.folder);
    file.openReserved(path);
    file.setFinderInfo(info);
    // Where a download cut short ended: in the data fork, or after it.
    enum class Cut { None, Data, Resource } cut = Cut::None;
    std::uint64_t written = 0;
    try {
        file.writeDataFork(*source, dataLength);
        // Padding, and the comment below, may be missing at the very end: the forks are whole.
        skipAtMost(*source, padding(dataLength));
        if (resourceLength != 0) {
            file.writeResourceFork(*source, resourceLength);
            skipAtMost(*source, padding(resourceLength));
        }
    } catch (const Vek::InternalError& error) {
        // A download cut short still gave what it holds: the file stays, with a warning.
        if (error.key() != "prematureeoferror")
            throw;
        folder().keepIncomplete(path);
        folder().keepIncomplete(Vek::MacintoshFile::companionPath(path));
        written = folder().fileSize(path);
        cut = written < dataLength ? Cut::Data : Cut::Resource;
    }
    if (cut == Cut::None && commentLength != 0) {
        // Finder comments hold at most 200 bytes; the rest of a longer one is left unread.
        std::string comment;
        Vek::LimitCounterbuf limited(source, std::min<std::size_t>(commentLength, kCommentKeep), 0);
        for (int c = limited.sbumpc(); c != std::streambuf::traits_type::eof(); c = limited.sbumpc())
            comment += static_cast<char>(c);
        file.setComment(comment);
    }
    // A date of 0 is one the writer did not know.
    if (created != 0)
        file.setCreationDate(Vek::Time::fromSeconds(created, Vek::Time::kMacintoshEpoch));
    if (modified != 0)
        file.setModificationDate(Vek::Time::fromSeconds(modified, Vek::Time::kMacintoshEpoch));
    file.save();
    reportFile(path, "", true);
    if (cut == Cut::Data)
        warning(Vek::formatText("incompletesizewarning",
                                {decodedName, std::to_string(written), std::to_string(dataLength)}));
    else if (cut == Cut::Resource)
        warning(Vek::formatText("incompletewarning", {decodedName}));
}
