// How names and log lines are shown to a person: control characters made visible.
#pragma once

#include <string>
#include <string_view>

// The text with every control character (below 0x20, and DEL) written as "\xHH", so that a name
// taken from encoded data cannot move the cursor, retitle or clear a terminal, ring its bell or
// start a line of its own in a log. Everything else, UTF-8 included, stays as it is. The command
// line and the window show every line and name through this; names on disk are not changed.
std::string shownText(std::string_view text);
