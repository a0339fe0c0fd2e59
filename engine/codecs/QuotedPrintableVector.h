// The vector loops of quoted-printable reading: runs of text, two-digit escapes, soft line
// breaks and hard line ends a block at a time, chosen at run time by the processor's level; the
// stream's byte loop stays the fallback and judges everything else.
#pragma once

#include "VekCPU.h"

namespace qpvector {

// Decodes from cur towards end into out, a block of 16 or 32 characters at a time, while a block
// holds only text, escapes of two hex digits, soft line breaks ("=" LF, "=" CR, "=" CR LF) and
// line ends that no space or tab stands before. A block is read whole with two characters after
// it (an escape may take them), and writes at most its width in bytes, within limit. Advances cur
// and out over what it decoded, and moves floor up to where the spaces and tabs that a CR may
// still drop begin: the blanks before floor (an escape's, or those before a soft break) are
// text that a CR must not drop.
using BlockDecode = void (*)(const char*& cur, const char* end, char*& out, const char* limit, char*& floor);

// The loop for the level; null at Scalar and on other processors.
BlockDecode blockDecoder(Vek::CPULevel level = Vek::cpuLevel());

} // namespace qpvector
