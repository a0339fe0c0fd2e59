// Finds an encoded object (UU, BinHex, yEnc, split or whole) at a line of mail text.
#pragma once

#include <memory>
#include <string>

class Decoder;

namespace Vek {
class rewindstreambuf;
}

// The decoder of the object that starts at the probe's first line, built as a child of parent
// and ready to read from the probe; null when no object starts there. A subject with a segment
// numbering makes UU and BinHex blocks segments of a split post.
std::unique_ptr<Decoder> findEncodedBlock(Decoder& parent, Vek::rewindstreambuf& probe, const std::string& subject);
// Whether a line of text is the "_=_ Part 001 of 003 of file NAME" line that uuenview writes
// above each part it splits a file into: it numbers the block that follows as a subject would.
bool isPartMarker(const std::string& line);
