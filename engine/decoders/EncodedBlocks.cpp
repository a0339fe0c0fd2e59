// Finds an encoded object (UU, BinHex, yEnc, split or whole) at a line of mail text.
#include "EncodedBlocks.h"

#include "Decoder.h"
#include "SubjectNumbering.h"
#include "Vekrewindstreambuf.h"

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
    // The detection table's rows for text: yEnc first, then UU and BinHex, as segments under a
    // subject that numbers one.
    const Decoder::Where where = countsSegments(subject) ? Decoder::Where::NumberedText : Decoder::Where::Text;
    const Decoder::Format* format = Decoder::detect(probe, where);
    if (!format)
        return nullptr;
    std::unique_ptr<Decoder> decoder = Decoder::decoderFor(*format, parent, &probe, where, subject);
    probe.stopRecording();
    return decoder;
}

bool isPartMarker(const std::string& line)
{
    return line.starts_with("_=_ ") && SubjectNumbering::parse(line).has_value();
}
