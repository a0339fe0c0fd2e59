// Numbers in TAR headers: octal or GNU base-256 fields, and decimal pax values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TARNumber {
    bool negative = false;
    // Saturates at the largest std::uint64_t.
    std::uint64_t magnitude = 0;

    // Octal text (leading blanks skipped, ending at the first other character), or GNU's
    // base-256 when the first byte has its top bit set.
    static TARNumber parseField(const char* field, std::size_t width);
    // A decimal pax value; a fraction (".123456789" of a time) is dropped.
    static TARNumber parseDecimal(const std::string& text);

    // A size that cannot be (negative) is taken as endless: the member then runs to the end of
    // the input, which ends the archive as truncated.
    std::uint64_t size() const;
    std::int64_t seconds() const;
    // The value when it is one a file offset can take: not negative, not saturated, within int64.
    bool fitsOffset() const;
};
