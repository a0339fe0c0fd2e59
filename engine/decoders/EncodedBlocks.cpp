// Finds an encoded object (UU, BinHex, yEnc, split or whole) at a line of mail text.
#include "EncodedBlocks.h"

#include "BinHexDecoder.h"
#include "SegmentedBinHexDecoder.h"
#include "SegmentedDecoder.h"
#include "SegmentedUUDecoder.h"
#include "SegmentedyEncDecoder.h"
#include "UUDecoder.h"
#include "Vekrewindstreambuf.h"
#include "yEncDecoder.h"

std::unique_ptr<Decoder> findEncodedBlock(Decoder& parent, Vek::rewindstreambuf& probe, const std::string& subject)
{
    std::unique_ptr<Decoder> decoder;
    if (SegmentedDecoder::isSegmentedSubject(subject)) {
        if (SegmentedUUDecoder::test(probe))
            decoder = std::make_unique<SegmentedUUDecoder>(parent, &probe, subject);
        else if (SegmentedBinHexDecoder::test(probe))
            decoder = std::make_unique<SegmentedBinHexDecoder>(parent, &probe, subject);
        else if (SegmentedyEncDecoder::test(probe))
            decoder = std::make_unique<SegmentedyEncDecoder>(parent, &probe);
    } else if (UUDecoder::test(probe)) {
        decoder = std::make_unique<UUDecoder>(parent, &probe, 0);
    } else if (BinHexDecoder::test(probe)) {
        decoder = std::make_unique<BinHexDecoder>(parent, &probe, 0);
    } else if (SegmentedyEncDecoder::test(probe)) {
        // A multi-part yEnc line names its post itself, numbered subject or not.
        decoder = std::make_unique<SegmentedyEncDecoder>(parent, &probe);
    } else if (yEncDecoder::test(probe)) {
        decoder = std::make_unique<yEncDecoder>(parent, &probe, 0);
    }
    if (decoder)
        probe.stopRecording();
    return decoder;
}
