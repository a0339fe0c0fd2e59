// Finds where a character stands at the start of a line, a vector of bytes at a time.
#pragma once

#include <cstddef>
#include <string_view>

// The first place from at on where first stands at the start of a line (place 0 counts as one),
// or the size of the window. wide: the processor has AVX2 (Vek::cpuLevel).
std::size_t nextLineStart(std::string_view window, std::size_t at, char first, bool wide);
