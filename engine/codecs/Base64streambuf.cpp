// Base64streambuf: Base64 text to bytes when read, bytes to Base64 lines when written.
#include "Base64streambuf.h"

#include <algorithm>
#include <cstddef>

namespace {

using Table = Text2BinaryDecoder::Table;

// Besides the 6-bit values the reader tells padding and white space from bad characters.
constexpr std::int32_t kBad = text2binary::kNoValue;
constexpr std::int32_t kPad = -2;
constexpr std::int32_t kSkip = -3;

constexpr Table makeClasses()
{
    Table table = Text2BinaryDecoder::kBase64Table;
    table[static_cast<unsigned char>('=')] = kPad;
    for (std::size_t c = 0; c < table.size(); ++c) {
        if (table[c] == kBad && Text2BinaryDecoder::isSpace(static_cast<unsigned char>(c)))
            table[c] = kSkip;
    }
    return table;
}

constexpr Table kClasses = makeClasses();
// Padding and white space leave the fast path like bad characters.
constexpr text2binary::GroupTables kGroups = text2binary::makeGroupTables(kClasses);

constexpr int kLineLength = 72;

inline void putGroup(char* out, std::uint32_t bits)
{
    out[0] = static_cast<char>(bits >> 16);
    out[1] = static_cast<char>(bits >> 8);
    out[2] = static_cast<char>(bits);
}

} // namespace

Base64streambuf::Base64streambuf(std::streambuf& below)
    : TextCodecbuf(&below, {kBufferSize + text2binary::kVectorSlack, kBufferSize, kRawBlock}, kLineLength, true),
      converter_(static_cast<int>(kBufferSize))
{
    decoding_.vector = text2binary::vectorDecoder(text2binary::Charset::Base64);
}

Base64streambuf::~Base64streambuf()
{
    writePending();
}

// Kept out of the flattened fill loop, where the registers of the byte loop would be shared.
[[gnu::noinline]] char* Base64streambuf::decodeStep(char*& cur, const char* end, char* out, const char* limit, Decoding& state)
{
    const text2binary::VectorDecode vector = state.vector;
    const auto* in = reinterpret_cast<const unsigned char*>(cur);
    const auto* const last = reinterpret_cast<const unsigned char*>(end);
    while (in < last && limit - out >= 3) {
        if (state.values == 0 && vector != nullptr &&
            limit - out > static_cast<std::ptrdiff_t>(text2binary::kVectorSlack)) {
            // Runs of values and the line ends between them, a vector block at a time; what
            // stops the vector loop goes to the loops below.
            const auto room = static_cast<std::size_t>(limit - out) - text2binary::kVectorSlack;
            const text2binary::VectorRun run = vector(in, static_cast<std::size_t>(last - in), room / 3 * 4, out);
            in += run.read;
            out += run.values / 4 * 3;
            if (in == last)
                break;
        }
        if (state.values == 0) {
            // Whole groups between line ends, the common case, four lookups at a time.
            const auto room = static_cast<std::size_t>(limit - out);
            const std::size_t groups = text2binary::decodeGroups(
                in, std::min(static_cast<std::size_t>(last - in) / 4, room > 3 ? (room - 1) / 3 : 0), out, kGroups);
            in += groups * 4;
            out += groups * 3;
            if (in == last || limit - out < 3)
                break;
        }
        const std::int32_t value = kClasses[*in];
        if (value >= 0) {
            state.bits = state.bits << 6 | static_cast<std::uint32_t>(value);
            ++state.values;
        } else if (value == kPad) {
            state.bits <<= 6;
            ++state.values;
            ++state.pads;
        } else if (value == kBad && state.skipStray) {
            ++state.stray;
        } else if (value == kBad) {
            // Left in place: the bytes before it go out first, the next read raises the error.
            state.bad = true;
            break;
        }
        ++in;
        if (state.values == 4) {
            putGroup(out, state.bits);
            out += state.pads < 3 ? 3 - state.pads : 0;
            state.bits = 0;
            state.values = 0;
            state.pads = 0;
        }
    }
    cur = const_cast<char*>(reinterpret_cast<const char*>(in));
    return out;
}

char* Base64streambuf::finishGroup(char* out, Decoding& state, bool& inGroup)
{
    // Padding closes a group on purpose; without it the input stopped inside one.
    if (state.values != 0 && state.pads == 0)
        inGroup = true;
    // 2 values hold 1 byte, 3 values 2 bytes; padding removes as many.
    const int bytes = state.values - 1 - state.pads;
    if (bytes > 0) {
        putGroup(out, state.bits << 6 * (4 - state.values));
        out += bytes;
    }
    state.bits = 0;
    state.values = 0;
    state.pads = 0;
    return out;
}

// Flattened: the fill loop, the hooks and the step make one function, as a loop of its own would.
[[gnu::flatten]] int Base64streambuf::underflow()
{
    return fill(*this);
}

bool Base64streambuf::step(Vek::basic_streambuf& in, char*& out, const char* limit)
{
    char* cur = in.gcur();
    decoding_.bad = false;
    out = decodeStep(cur, in.gend(), out, limit, decoding_);
    in.setGetPosition(cur);
    const bool bad = decoding_.bad;
    if (bad && out == buffer()) {
        // The converter judges the character, so the error reads as its own.
        char c = *cur;
        converter_.decode(&c, &c + 1, Text2BinaryDecoder::kBase64Table);
    }
    return !bad;
}

bool Base64streambuf::more(const char* out, const char* limit) const
{
    return limit - out >= 3;
}

char* Base64streambuf::inputEnded(char* out, const char*)
{
    return finishGroup(out, decoding_, endedInGroup_);
}

bool Base64streambuf::encode(const char* begin, const char* end)
{
    // The put area lies at the start of the buffer, which has room for the text: encoding works
    // in place.
    char* const text = buffer();
    std::size_t size = converter_.encode(text, text + (end - begin), Text2BinaryDecoder::kBase64Alphabet);
    while (size % 4 != 0)
        text[size++] = '=';
    return lineWriter().sputn(text, static_cast<std::streamsize>(size)) == static_cast<std::streamsize>(size);
}
