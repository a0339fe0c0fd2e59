// Finds an encoded object (UU, BinHex, yEnc, split or whole) at a line of mail text.
#include "EncodedBlocks.h"

#include "BinHexDecoder.h"
#include "SegmentedBinHexDecoder.h"
#include "SegmentedUUDecoder.h"
#include "SegmentedyEncDecoder.h"
#include "SubjectNumbering.h"
#include "UUDecoder.h"
#include "Vekrewindstreambuf.h"
#include "yEncDecoder.h"

#include <optional>

namespace {

// A counter that can number a stored segment: "[00/10]", which posters give the index file of a
// set, or a part beyond the total, numbers none, and the block is read as if there were none.
bool countsSegments(const std::string& subject)
{
    const std::optional<SubjectNumbering> numbering = SubjectNumbering::parse(subject);
    return numbering && numbering->part != 0 && (numbering->total == 0 || numbering->part <= numbering->total);
}

} // namespace

std::unique_ptr<Decoder> findEncodedBlock(Decoder& parent, Vek::rewindstreambuf& probe, const std::string& subject)
{
    std::unique_ptr<Decoder> decoder;
    // yEnc says itself whether it is whole or a part, whatever the subject counts: the .nfo and
    // .sfv of a post come as whole files under "(1/1)" or "[1/2] - ..." subjects. Its begin line
    // is tested first, since a line of it could pass for UU by its length.
    if (SegmentedyEncDecoder::test(probe)) {
        decoder = std::make_unique<SegmentedyEncDecoder>(parent, &probe);
    } else if (yEncDecoder::test(probe)) {
        decoder = std::make_unique<yEncDecoder>(parent, &probe, 0);
    } else if (countsSegments(subject)) {
        // A UU block that turns out whole (begin to end) is written as a file by the segment
        // decoder itself; only a fragment goes to the store.
        if (SegmentedUUDecoder::test(probe))
            decoder = std::make_unique<SegmentedUUDecoder>(parent, &probe, subject);
        else if (SegmentedBinHexDecoder::test(probe))
            decoder = std::make_unique<SegmentedBinHexDecoder>(parent, &probe, subject);
    } else if (UUDecoder::test(probe)) {
        decoder = std::make_unique<UUDecoder>(parent, &probe, 0);
    } else if (BinHexDecoder::test(probe)) {
        decoder = std::make_unique<BinHexDecoder>(parent, &probe, 0);
    }
    if (decoder)
        probe.stopRecording();
    return decoder;
}

bool isPartMarker(const std::string& line)
{
    return line.starts_with("_=_ ") && SubjectNumbering::parse(line).has_value();
}
