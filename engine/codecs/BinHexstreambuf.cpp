// Hexstreambuf and BinHexstreambuf: the 6-bit and the run-length layers of BinHex 4.0 text.
#include "BinHexstreambuf.h"

#include "VekError.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using Access = Vek::StreambufAccess;
using Table = Hexstreambuf::Table;

// Besides the 6-bit values the reader tells line ends, white space and the closing ":"
// from bad characters.
constexpr std::int32_t kBad = text2binary::kNoValue;
constexpr std::int32_t kLineEnd = -2;
constexpr std::int32_t kSpace = -3;
constexpr std::int32_t kColon = -4;

constexpr Table makeClasses()
{
    Table table = Hexstreambuf::kHexTable;
    table[static_cast<unsigned char>(':')] = kColon;
    for (std::size_t c = 0; c < table.size(); ++c) {
        if (c == '\r' || c == '\n')
            table[c] = kLineEnd;
        else if (table[c] == kBad && Text2BinaryDecoder::isSpace(static_cast<unsigned char>(c)))
            table[c] = kSpace;
    }
    return table;
}

constexpr Table kClasses = makeClasses();
// Everything but a value leaves the fast path.
constexpr text2binary::GroupTables kGroups = text2binary::makeGroupTables(kClasses);

constexpr int kLineLength = 64;

inline bool isEof(int c)
{
    return std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof());
}

inline void putGroup(char* out, std::uint32_t bits)
{
    out[0] = static_cast<char>(bits >> 16);
    out[1] = static_cast<char>(bits >> 8);
    out[2] = static_cast<char>(bits);
}

} // namespace

Hexstreambuf::Hexstreambuf(std::streambuf* below)
    : lines_(below, kLineLength, true), converter_(static_cast<int>(kBufferSize)),
      vector_(text2binary::vectorDecoder(text2binary::Charset::BinHex))
{
    char* begin = buffer_.data();
    setg(begin, begin, begin);
    setp(begin, begin + kPutBytes);
}

Hexstreambuf::~Hexstreambuf()
{
    overflow(traits_type::eof());
}

Hexstreambuf::Block Hexstreambuf::decodeBlock(char*& out)
{
    Vek::basic_streambuf& in = lines_.below();
    std::size_t left = kBlockChars;
    std::uint32_t bits = 0;
    int values = 0;
    // A bad character is raised once the block is gathered: running into the end of the
    // input first is the error that counts.
    const unsigned char* bad = nullptr;
    Block block = Block::Full;
    while (left > 0 && block == Block::Full) {
        if (in.available() == 0 && isEof(in.refill()))
            VEK_THROW(Vek::InternalError, "prematureeoferror");
        const auto* cur = reinterpret_cast<const unsigned char*>(in.gcur());
        const auto* const end = reinterpret_cast<const unsigned char*>(in.gend());
        while (cur < end && left > 0) {
            if (values == 0 && vector_ != nullptr) {
                // Runs of values and the line ends between them, a vector block at a time.
                const text2binary::VectorRun run = vector_(cur, static_cast<std::size_t>(end - cur), left, out);
                cur += run.read;
                out += run.values / 4 * 3;
                left -= run.values;
                if (cur == end || left == 0)
                    break;
            }
            if (values == 0) {
                // Whole groups between line ends, the common case, four lookups at a time.
                const std::size_t groups = text2binary::decodeGroups(
                    cur, std::min(static_cast<std::size_t>(end - cur), left) / 4, out, kGroups);
                cur += groups * 4;
                out += groups * 3;
                left -= groups * 4;
                if (cur == end || left == 0)
                    break;
            }
            const std::int32_t value = kClasses[*cur];
            if (value == kColon) {
                block = Block::Colon;
                break;
            }
            if (value >= 0) {
                bits = bits << 6 | static_cast<std::uint32_t>(value);
                if (++values == 4) {
                    putGroup(out, bits);
                    out += 3;
                    bits = 0;
                    values = 0;
                }
            } else if (value == kBad && bad == nullptr) {
                bad = cur;
            }
            if (value != kLineEnd)
                --left;
            ++cur;
        }
        in.setGetPosition(const_cast<char*>(reinterpret_cast<const char*>(cur)));
    }
    if (bad != nullptr) {
        // The converter judges the character, so the error reads as its own.
        char c = static_cast<char>(*bad);
        converter_.decode(&c, &c + 1, kHexTable);
    }
    // A final group of 2 values holds 1 byte, of 3 values 2 bytes.
    if (values >= 2) {
        putGroup(out, bits << 6 * (4 - values));
        out += values - 1;
    }
    return block;
}

int Hexstreambuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (pending_)
        std::rethrow_exception(std::exchange(pending_, nullptr));
    char* const begin = buffer_.data();
    char* out = begin;
    char* decoded = begin;
    try {
        // A block takes up to 384 bytes, and the fast path stores one more.
        while (static_cast<std::size_t>(begin + kBufferSize - out) > kBlockBytes) {
            const Block block = decodeBlock(out);
            decoded = out;
            if (block == Block::Colon)
                break;
        }
    } catch (...) {
        // The blocks before the failing one are delivered first, as a block-at-a-time reader
        // would.
        if (decoded == begin)
            throw;
        pending_ = std::current_exception();
    }
    setg(begin, begin, decoded);
    return decoded > begin ? traits_type::to_int_type(*begin) : traits_type::eof();
}

int Hexstreambuf::overflow(int c)
{
    char* const begin = buffer_.data();
    if (pptr() > pbase()) {
        const auto n = static_cast<std::size_t>(pptr() - pbase());
        const auto size = static_cast<std::streamsize>(converter_.encode(begin, begin + n, kHexAlphabet));
        setp(begin, begin + kPutBytes);
        if (lines_.sputn(begin, size) != size)
            return traits_type::eof();
    }
    setp(begin, begin + kPutBytes);
    if (isEof(c))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int Hexstreambuf::sync()
{
    if (isEof(overflow(traits_type::eof())))
        return -1;
    return lines_.pubsync();
}

BinHexstreambuf::BinHexstreambuf(std::streambuf* below) : hex_(below)
{
    char* begin = buffer_.data();
    setg(begin, begin, begin);
    setp(begin, begin + kBufferSize);
}

BinHexstreambuf::~BinHexstreambuf()
{
    overflow(traits_type::eof());
}

bool BinHexstreambuf::isBanner(const std::string& line)
{
    // BinHex 4.0 itself writes "with BinHex 4.0)"; macutils' binhex "; you knew that already.)".
    return line.starts_with("(This file must be converted");
}

bool BinHexstreambuf::isBinHexLine(const std::string& line)
{
    if (line.empty())
        return false;
    const auto first = line.begin() + (line.front() == ':' ? 1 : 0);
    const bool hex = std::all_of(first, line.end(), [](char c) {
        return Hexstreambuf::kHexTable[static_cast<unsigned char>(c)] != text2binary::kNoValue;
    });
    return hex && (line.size() >= 64 || line.back() == ':');
}

int BinHexstreambuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (pending_)
        std::rethrow_exception(std::exchange(pending_, nullptr));
    char* const begin = buffer_.data();
    char* out = begin;
    char* decoded = begin;
    // The hex layer's window, taken again after each of its refills.
    char* cur = Access::gcur(&hex_);
    char* end = Access::gend(&hex_);
    const auto more = [&] {
        Access::setGet(&hex_, Access::gbegin(&hex_), cur, end);
        if (cur < end)
            return true;
        const bool ended = isEof(hex_.sgetc());
        cur = Access::gcur(&hex_);
        end = Access::gend(&hex_);
        return !ended;
    };
    try {
        bool ended = false;
        while (!ended && static_cast<std::size_t>(begin + kBufferSize - out) >= kChunkRoom) {
            char* const chunkEnd = out + kChunkBytes;
            while (out < chunkEnd) {
                if (!more()) {
                    ended = true;
                    break;
                }
                // Plain bytes up to the next marker are copied as they are.
                const auto n = std::min(static_cast<std::size_t>(end - cur), static_cast<std::size_t>(chunkEnd - out));
                const auto* marker = static_cast<const char*>(std::memchr(cur, kMarker, n));
                const auto plain = marker ? static_cast<std::size_t>(marker - cur) : n;
                std::memcpy(out, cur, plain);
                out += plain;
                cur += plain;
                if (plain > 0)
                    last_ = static_cast<unsigned char>(out[-1]);
                if (marker == nullptr)
                    continue;
                ++cur;
                // A marker without its count at the end of the input is dropped.
                if (!more()) {
                    ended = true;
                    break;
                }
                const auto count = static_cast<unsigned char>(*cur++);
                if (count == 0) {
                    *out++ = static_cast<char>(kMarker);
                    last_ = kMarker;
                } else {
                    // A count n makes the byte before it n bytes long; 1 still adds a copy.
                    const std::size_t copies = count > 1 ? count - 1u : 1u;
                    std::memset(out, last_, copies);
                    out += copies;
                }
            }
            decoded = out;
        }
        Access::setGet(&hex_, Access::gbegin(&hex_), cur, end);
    } catch (...) {
        // The chunks before the failing one are delivered first, as a chunk-at-a-time reader
        // would.
        if (decoded == begin)
            throw;
        pending_ = std::current_exception();
    }
    setg(begin, begin, decoded);
    return decoded > begin ? traits_type::to_int_type(*begin) : traits_type::eof();
}

void BinHexstreambuf::emitRun(char*& out)
{
    const auto byte = static_cast<char>(runByte_);
    const bool marker = runByte_ == kMarker;
    *out++ = byte;
    if (marker)
        *out++ = 0;
    if (runCount_ == 2) {
        // A count would take as many bytes as the byte itself.
        *out++ = byte;
        if (marker)
            *out++ = 0;
    } else if (runCount_ >= 3) {
        *out++ = static_cast<char>(kMarker);
        *out++ = static_cast<char>(runCount_);
    }
}

bool BinHexstreambuf::writeRuns(const char* bytes, std::size_t n)
{
    char runs[4096];
    // A run takes at most 4 bytes.
    char* const full = runs + sizeof runs - 4;
    char* out = runs;
    const auto* const in = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < n; ++i) {
        if (in[i] == runByte_ && runCount_ < kLongestRun) {
            ++runCount_;
            continue;
        }
        if (runByte_ >= 0)
            emitRun(out);
        runByte_ = in[i];
        runCount_ = 1;
        if (out > full) {
            if (hex_.sputn(runs, out - runs) != out - runs)
                return false;
            out = runs;
        }
    }
    return hex_.sputn(runs, out - runs) == out - runs;
}

int BinHexstreambuf::overflow(int c)
{
    char* const begin = buffer_.data();
    const bool written = writeRuns(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(begin, begin + kBufferSize);
    if (!written)
        return traits_type::eof();
    if (!isEof(c)) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    // The flush ends the open run; what follows starts a new one.
    char runs[4];
    char* out = runs;
    if (runByte_ >= 0)
        emitRun(out);
    runByte_ = -1;
    runCount_ = 0;
    if (hex_.sputn(runs, out - runs) != out - runs || isEof(Access::overflowOf(&hex_, traits_type::eof())))
        return traits_type::eof();
    return traits_type::not_eof(c);
}

int BinHexstreambuf::sync()
{
    if (isEof(overflow(traits_type::eof())))
        return -1;
    return hex_.pubsync();
}
