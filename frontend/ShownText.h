// How names and log lines are shown to a person: control characters made visible.
#pragma once

#include <string>
#include <string_view>

// The text with every control character (below 0x20, and DEL) written as "\xHH", and every
// UTF-8 C1 control, bidirectional mark, override or isolate and line or paragraph separator
// (Vek::invisibleControlAt) as "\uHHHH", so that a name taken from encoded data cannot move the
// cursor, retitle or clear a terminal, ring its bell, start a line of its own in a log or read
// backwards. Everything else, UTF-8 included, stays as it is. The command line and the window
// show every line and name through this; names on disk are not changed here.
std::string shownText(std::string_view text);
