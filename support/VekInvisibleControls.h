// Characters that act on text without being seen: found once for names on disk and names shown.
#pragma once

#include <cstddef>
#include <string_view>

namespace Vek {

// The length of the UTF-8 character at text[at] when it is one that acts without being seen: a
// C1 control (U+0080 to U+009F), a bidirectional mark, embedding, override or isolate (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), or a line or paragraph separator (U+2028,
// U+2029); 0 for any other byte. A name "invoice", U+202E, "fdp.exe" shows as "invoiceexe.pdf".
std::size_t invisibleControlAt(std::string_view text, std::size_t at);

// The code point of such a character (its length given).
unsigned invisibleControlCode(std::string_view text, std::size_t at, std::size_t size);

} // namespace Vek
