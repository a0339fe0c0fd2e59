// Numbers in TAR headers: octal or GNU base-256 fields, and decimal pax values.
#include "TARNumber.h"

#include <algorithm>
#include <limits>

namespace {

// The saturation value, and the size reported for any negative number.
constexpr std::uint64_t kEndless = std::numeric_limits<std::uint64_t>::max();
// The cap for seconds() and fitsOffset(); kEndless lies above it, so a saturated value never fits
// an offset.
constexpr auto kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

} // namespace

TARNumber TARNumber::parseField(const char* field, std::size_t width)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(field[i]); };
    TARNumber number;
    bool saturated = false;
    // Base-256: after the marker bit 0x80, bit 0x40 is the sign, and the bytes together form a
    // big-endian two's complement value.
    if (width > 0 && (byte(0) & 0x80)) {
        number.negative = (byte(0) & 0x40) != 0;
        for (std::size_t i = 0; i < width; ++i) {
            unsigned b = i == 0 ? byte(0) & 0x7Fu : byte(i);
            // Two's complement: the magnitude of a negative value is its inverse plus one.
            if (number.negative)
                b = ~b & (i == 0 ? 0x7Fu : 0xFFu);
            // Checked before shifting, since a 12-byte field carries up to 95 bits and the shift
            // would drop the top ones.
            if (number.magnitude > (kEndless >> 8))
                saturated = true;
            else
                number.magnitude = number.magnitude << 8 | b;
        }
        // Example: a field of all 0xFF bytes inverts to 0, and adding one gives 1, so the value is
        // -1.
        if (number.negative && !saturated)
            ++number.magnitude;
    } else {
        std::size_t i = 0;
        while (i < width && (field[i] == ' ' || field[i] == '\t'))
            ++i;
        // Example: "0000644" followed by a space or NUL gives 420.
        for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
            if (number.magnitude > (kEndless >> 3))
                saturated = true;
            else
                number.magnitude = number.magnitude << 3 | static_cast<unsigned>(field[i] - '0');
        }
    }
    if (saturated)
        number.magnitude = kEndless;
    return number;
}

TARNumber TARNumber::parseDecimal(const std::string& text)
{
    TARNumber number;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        number.negative = true;
        ++i;
    }
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // The test is the overflow check for magnitude * 10 + digit. A lone "-" gives a negative
        // zero.
        number.magnitude = number.magnitude > (kEndless - digit) / 10 ? kEndless : number.magnitude * 10 + digit;
    }
    return number;
}

std::uint64_t TARNumber::size() const
{
    return negative ? kEndless : magnitude;
}

std::int64_t TARNumber::seconds() const
{
    // Clamping first keeps the negation in range; the most negative result is -INT64_MAX.
    const auto value = static_cast<std::int64_t>(std::min(magnitude, kInt64Max));
    return negative ? -value : value;
}

bool TARNumber::fitsOffset() const
{
    return !negative && magnitude <= kInt64Max;
}
