// Base64streambuf: Base64 text to bytes when read, bytes to Base64 lines when written.
#include "Base64streambuf.h"

#include <algorithm>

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
    : lines_(&below, kLineLength, true), converter_(static_cast<int>(kBufferSize)),
      vector_(text2binary::vectorDecoder(text2binary::Charset::Base64))
{
    char* begin = buffer_.data();
    setg(begin, begin, begin);
    setp(begin, begin + kRawBlock);
}

Base64streambuf::~Base64streambuf()
{
    overflow(traits_type::eof());
}

char* Base64streambuf::decodeRun(char*& cur, const char* end, char* out, const char* limit, bool& bad)
{
    const auto* in = reinterpret_cast<const unsigned char*>(cur);
    const auto* const last = reinterpret_cast<const unsigned char*>(end);
    while (in < last && limit - out >= 3) {
        if (values_ == 0 && vector_ != nullptr &&
            limit - out > static_cast<std::ptrdiff_t>(text2binary::kVectorSlack)) {
            // Runs of values and the line ends between them, a vector block at a time; what
            // stops the vector loop goes to the loops below.
            const auto room = static_cast<std::size_t>(limit - out) - text2binary::kVectorSlack;
            const text2binary::VectorRun run = vector_(in, static_cast<std::size_t>(last - in), room / 3 * 4, out);
            in += run.read;
            out += run.values / 4 * 3;
            if (in == last)
                break;
        }
        if (values_ == 0) {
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
            bits_ = bits_ << 6 | static_cast<std::uint32_t>(value);
            ++values_;
        } else if (value == kPad) {
            bits_ <<= 6;
            ++values_;
            ++pads_;
        } else if (value == kBad && skipStray_) {
            ++stray_;
        } else if (value == kBad) {
            // Left in place: the bytes before it go out first, the next read raises the error.
            bad = true;
            break;
        }
        ++in;
        if (values_ == 4) {
            putGroup(out, bits_);
            out += pads_ < 3 ? 3 - pads_ : 0;
            bits_ = 0;
            values_ = 0;
            pads_ = 0;
        }
    }
    cur = const_cast<char*>(reinterpret_cast<const char*>(in));
    return out;
}

char* Base64streambuf::finishGroup(char* out)
{
    // Padding closes a group on purpose; without it the input stopped inside one.
    if (values_ != 0 && pads_ == 0)
        endedInGroup_ = true;
    // 2 values hold 1 byte, 3 values 2 bytes; padding removes as many.
    const int bytes = values_ - 1 - pads_;
    if (bytes > 0) {
        putGroup(out, bits_ << 6 * (4 - values_));
        out += bytes;
    }
    bits_ = 0;
    values_ = 0;
    pads_ = 0;
    return out;
}

int Base64streambuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    char* const begin = buffer_.data();
    const char* const limit = begin + kBufferSize;
    char* out = begin;
    Vek::basic_streambuf& in = lines_.below();
    bool bad = false;
    while (!bad && limit - out >= 3) {
        if (in.available() == 0 && traits_type::eq_int_type(in.refill(), traits_type::eof())) {
            out = finishGroup(out);
            break;
        }
        char* cur = in.gcur();
        out = decodeRun(cur, in.gend(), out, limit, bad);
        in.setGetPosition(cur);
    }
    setg(begin, begin, out);
    if (out > begin)
        return traits_type::to_int_type(*begin);
    if (bad) {
        // The converter judges the character, so the error reads as its own.
        char c = *in.gcur();
        converter_.decode(&c, &c + 1, Text2BinaryDecoder::kBase64Table);
    }
    return traits_type::eof();
}

int Base64streambuf::overflow(int c)
{
    char* const begin = buffer_.data();
    if (pptr() > pbase()) {
        const auto n = static_cast<std::size_t>(pptr() - pbase());
        std::size_t size = converter_.encode(begin, begin + n, Text2BinaryDecoder::kBase64Alphabet);
        while (size % 4 != 0)
            begin[size++] = '=';
        setp(begin, begin + kRawBlock);
        if (lines_.sputn(begin, static_cast<std::streamsize>(size)) != static_cast<std::streamsize>(size))
            return traits_type::eof();
    }
    setp(begin, begin + kRawBlock);
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int Base64streambuf::sync()
{
    if (traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof()))
        return -1;
    return lines_.pubsync();
}
