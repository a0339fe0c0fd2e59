// Process-wide state of the front end: the message catalogue, the cancel flag, the progress value
// and the one Interface.
#include "VelbrinGlobals.h"

#include "Interface.h"
#include "StringTable.h"
#include "VekCatalogue.h"

namespace {

struct Message {
    const char* key;
    int id;
};

// In registration order.
const Message kMessages[] = {
    {"unknownerror", 133},
    {"stderror", 134},
    {"prematureeoferror", 135},
    {"writeerror", 136},
    {"windowserror", 137},
    {"unknownusererror", 140},
    {"unknowngrouperror", 141},
    {"badsegmentedsubjecterror", 143},
    {"unknownformaterror", 144},
    {"filenotfounderror", 145},
    {"truncatedTARheadererror", 146},
    {"expectedendTARheadererror", 147},
    {"pathtoolongerror", 148},
    {"invalidtext2binaryconversionerror", 149},
    {"badUUlinelengtherror", 150},
    {"notenoughargserror", 151},
    {"unknownargerror", 152},
    {"nodecodedirectoryerror", 153},
    {"noinputfileerror", 154},
    {"gziperror", 155},
    {"usercancel", 156},
    {"oserror", 158},
    {"invalidtimeerror", 159},
    {"untitled", 160},
    {"invalidrenameerror", 161},
    {"invalidencodingerror", 162},
    {"indexhtml", 163},
    {"nosubject", 164},
    {"redirectattachment", 165},
    // Refused output paths: names from encoded data that would leave the output directory.
    {"unsafepatherror", 166},
    // Segment numbers and totals outside what a post can have, from a header or a store's index.
    {"badsegmentnumbererror", 167},
    // Checksum mismatches: the files are kept, with a warning line in the log.
    {"crcmismatchwarning", 168},
    {"partcrcmismatchwarning", 169},
    {"gziptrailerwarning", 170},
    // TAR members that are skipped or moved, each with a line in the log.
    {"tarspecialwarning", 171},
    {"tarblockedpathwarning", 172},
    {"tarpathmovedwarning", 173},
    {"tarunsupportedwarning", 174},
    // BinHex guards its header and each fork with a checksum of its own.
    {"binhexheadercrcwarning", 175},
    {"binhexdatacrcwarning", 176},
    {"binhexresourcecrcwarning", 177},
    // AppleSingle and AppleDouble entries are read front to back, each once.
    {"appleentryoverlaperror", 178},
    {"appleentrypastenderror", 179},
    // Multiparts and attached messages nested beyond what the decoder follows.
    {"mimenestingerror", 180},
    // A "message/partial" fragment that does not say which message it belongs to.
    {"nopartialiderror", 181},
    // An AppleSingle or AppleDouble header that declares more entries than a real file holds.
    {"appleentrycounterror", 182},
    // Something in the output directory under a name a decoder uses that is not a plain file
    // (a FIFO, a device, a directory): never opened for reading or writing.
    {"notregularfileerror", 183},
    // A joined post that completes another post inside it, nested beyond what is decoded.
    {"joinnestingwarning", 184},
    // The page of a mail that carried a part of a split post that is not complete yet.
    {"segmentstorednote", 185},
    // Inputs that end before the data they declare: the file is kept, with a line in the log.
    {"incompletewarning", 186},
    {"incompletesizewarning", 187},
    // Characters that no Base64 alphabet has (relays leave some in long bodies) are skipped.
    {"base64characterwarning", 188},
    // A job that ends early: the file it was writing is not left half-written.
    {"partialfileremoved", 189},
    // A sparse TAR member whose map cannot be laid out: skipped, the archive goes on.
    {"tarsparsewarning", 190},
    // Bytes after the last compressed stream that start no other one, as gzip -d reports them.
    {"trailingdatawarning", 191},
    // Damaged compressed data, with the library's own text.
    {"xzerror", 192},
    {"zstderror", 193},
    {"bzip2error", 194},
    // A stream's own check (CRC or hash) does not match the data it gave: kept, with a warning.
    {"integritywarning", 195},
    // A failed write that names its file and the system's reason.
    {"writefileerror", 196},
    // A post's segment store held by another run for longer than this one waits.
    {"storebusyerror", 240},
    // A joined post whose content failed to decode: kept as it is, with the reason.
    {"joineddecodewarning", 241},
    // A part that comes again after its post was joined by a run stopped before it had cleaned up.
    {"postjoinedwarning", 242},
    // A name numbered past every number a folder could hold: that file fails, none is overwritten.
    {"uniquenameerror", 243},
    // One TAR member that cannot be put in place: the members after it are still extracted.
    {"tarmembererror", 244},
    // A worker process of a parallel run that ended in the middle of a job (a crash, a kill).
    {"workerkillederror", 246},
    {"workerendederror", 247},
    // XZ or bzip2 data that fails its check: what came before it stays.
    {"damagedwarning", 249},
    // A split post whose last part stops before the size its parts declare, or whose parts leave
    // a gap between them.
    {"postshortwarning", 294},
    {"postgapwarning", 295},
    // UU lines a gateway or an old tool spoiled are skipped, and a begin line with no data after it
    // writes no file: both are said.
    {"uuskippedlineswarning", 262},
    {"uunodatawarning", 263},
    // A TAR header that fails its checksum is skipped up to the next good one; damaged pax records
    // are read up to their damage; a pax size that is no size skips its member.
    {"tarskippedwarning", 296},
    {"tarrecordswarning", 297},
    {"tarbadsizewarning", 298},
    // A joined post whose decoding a stopped run had begun: decoded again by the next run.
    {"joinredecodedwarning", 344},
    // A part of another post of the same name, which no store of that name can take; files in a
    // store that it did not write; a stored part changed since it was stored.
    {"postmismatchwarning", 341},
    {"storeforeignwarning", 342},
    {"storepartwarning", 343},
    // TAR links are made only to what stays inside and came from the archive itself; a member
    // cut short by the end of the input is kept and said incomplete.
    {"tarlinkoutsidewarning", 360},
    {"tarlinktakenwarning", 361},
    {"tarhardlinkwarning", 362},
    {"tarincompletewarning", 363},
    // A file found in a folder in which no format is found: a picture, an earlier run's output.
    {"nothingtodecode", 275},
};

} // namespace

void registerMessages()
{
    for (const Message& message : kMessages)
        Vek::addMessage(message.key, message.id);
    Vek::setTextSource(&stringText);
    Vek::setSystemTextLocale(systemTextLocale(language()));
}

std::atomic<bool> gCancelFlag{false};
std::atomic<double> gProgressValue{0.0};

Interface& velbrinInterface()
{
    static Interface instance;
    return instance;
}
