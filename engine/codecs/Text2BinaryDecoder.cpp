// The 6-bit block converter: characters to bytes and back, in place.
#include "Text2BinaryDecoder.h"

#include "VekError.h"

namespace {

inline void putGroup(char* out, std::uint32_t bits)
{
    out[0] = static_cast<char>(bits >> 16);
    out[1] = static_cast<char>(bits >> 8);
    out[2] = static_cast<char>(bits);
}

} // namespace

Text2BinaryDecoder::Text2BinaryDecoder(int blockSize) : blockSize_(blockSize)
{
    if (blockSize <= 0)
        VEK_THROW(Vek::InternalError, "invalidtext2binaryconversionerror");
}

std::size_t Text2BinaryDecoder::decode(char* begin, char* end, const Table& table) const
{
    // Writing never overtakes reading: 4 characters or more give 3 bytes.
    const auto* in = reinterpret_cast<const unsigned char*>(begin);
    const auto* const last = reinterpret_cast<const unsigned char*>(end);
    char* out = begin;
    std::uint32_t bits = 0;
    int values = 0;
    while (in < last) {
        if (values == 0) {
            // Whole groups of valid characters, the common case, four lookups at a time.
            while (last - in >= 4) {
                const std::int32_t a = table[in[0]];
                const std::int32_t b = table[in[1]];
                const std::int32_t c = table[in[2]];
                const std::int32_t d = table[in[3]];
                if ((a | b | c | d) < 0)
                    break;
                putGroup(out, static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d));
                in += 4;
                out += 3;
            }
            if (in == last)
                break;
        }
        const unsigned char c = *in++;
        const std::int32_t value = table[c];
        if (value >= 0) {
            bits = bits << 6 | static_cast<std::uint32_t>(value);
            if (++values == 4) {
                putGroup(out, bits);
                out += 3;
                bits = 0;
                values = 0;
            }
            continue;
        }
        if (isSpace(c))
            continue;
        VEK_THROW(Vek::InternalError, "invalidtext2binaryconversionerror");
    }
    // A final group of 2 values holds 1 byte, of 3 values 2 bytes.
    if (values >= 2) {
        bits <<= 6 * (4 - values);
        putGroup(out, bits);
        out += values - 1;
    }
    return static_cast<std::size_t>(out - begin);
}

std::size_t Text2BinaryDecoder::encode(char* begin, char* end, const Alphabet& alphabet) const
{
    // Groups are converted from the last to the first, so that no group's characters land on
    // bytes not yet read: group i reads from 3i and writes from 4i.
    const auto n = static_cast<std::size_t>(end - begin);
    const auto* bytes = reinterpret_cast<const unsigned char*>(begin);
    const std::size_t whole = n / 3;
    const std::size_t rest = n % 3;
    const std::size_t size = encodedSize(n);
    if (rest) {
        const std::uint32_t b0 = bytes[whole * 3];
        const std::uint32_t b1 = rest == 2 ? bytes[whole * 3 + 1] : 0;
        char* out = begin + whole * 4;
        out[0] = alphabet[b0 >> 2];
        out[1] = alphabet[(b0 & 3) << 4 | b1 >> 4];
        if (rest == 2)
            out[2] = alphabet[(b1 & 15) << 2];
    }
    for (std::size_t i = whole; i-- > 0;) {
        const std::uint32_t bits =
            std::uint32_t{bytes[i * 3]} << 16 | std::uint32_t{bytes[i * 3 + 1]} << 8 | std::uint32_t{bytes[i * 3 + 2]};
        char* out = begin + i * 4;
        out[0] = alphabet[bits >> 18];
        out[1] = alphabet[bits >> 12 & 63];
        out[2] = alphabet[bits >> 6 & 63];
        out[3] = alphabet[bits & 63];
    }
    return size;
}
