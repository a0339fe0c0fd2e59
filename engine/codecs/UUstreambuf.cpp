// UUstreambuf: UU body lines to bytes when read, bytes to UU body lines when written.
#include "UUstreambuf.h"

#include "VekError.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr const Text2BinaryDecoder::Table& kTable = Text2BinaryDecoder::kUUTable;
constexpr const Text2BinaryDecoder::Alphabet& kAlphabet = Text2BinaryDecoder::kUUAlphabet;

// Characters of a line of length L: 4 for each group of 3 bytes, the last group whole.
constexpr std::size_t charsFor(int length)
{
    return static_cast<std::size_t>((length + 2) / 3 * 4);
}

inline bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

constexpr text2binary::GroupTables kGroups = text2binary::makeGroupTables(kTable);

} // namespace

UUstreambuf::UUstreambuf(std::streambuf* below)
    : lines_(below), converter_(static_cast<int>(kLineChars)),
      vector_(text2binary::vectorDecoder(text2binary::Charset::UU))
{
    char* begin = buffer_.data();
    setg(begin, begin, begin);
    setp(begin, begin + kBufferSize);
}

UUstreambuf::~UUstreambuf()
{
    overflow(traits_type::eof());
}

bool UUstreambuf::isBodyLine(const std::string& line)
{
    if (line.empty())
        return false;
    const std::int32_t length = kTable[static_cast<unsigned char>(line[0])];
    return length >= 0 && line.size() == 1 + charsFor(length);
}

void UUstreambuf::decodeLines(char*& out, const char* limit)
{
    Vek::basic_streambuf& in = lines_.below();
    const auto* cur = reinterpret_cast<const unsigned char*>(in.gcur());
    const auto* const end = reinterpret_cast<const unsigned char*>(in.gend());
    while (static_cast<std::size_t>(limit - out) > kLineBytes) {
        if (stopAtEmptyLine_) {
            while (cur < end && isLineEnd(static_cast<char>(*cur)) && !countBreak(static_cast<char>(*cur)))
                ++cur;
            if (cur < end && isLineEnd(static_cast<char>(*cur)))
                break;
        } else {
            while (cur < end && isLineEnd(static_cast<char>(*cur)))
                ++cur;
        }
        if (cur == end)
            break;
        const std::int32_t length = kTable[*cur];
        if (length <= 0 || length > static_cast<std::int32_t>(kLineBytes))
            break;
        const std::size_t chars = charsFor(length);
        const auto readable = static_cast<std::size_t>(end - cur - 1);
        if (readable < chars)
            break;
        // The vector loop leaves a line near the end of the window to the group loop.
        if ((vector_ == nullptr || vector_(cur + 1, readable, chars, out).values != chars) &&
            text2binary::decodeGroups(cur + 1, chars / 4, out, kGroups) != chars / 4)
            break;
        cur += 1 + chars;
        out += length;
        if (stopAtEmptyLine_) {
            breaks_ = 0;
            afterCR_ = false;
            started_ = true;
        }
    }
    in.setGetPosition(const_cast<char*>(reinterpret_cast<const char*>(cur)));
}

bool UUstreambuf::countBreak(char c)
{
    // CR LF is one line end; CR alone and LF alone are one each.
    if (c == '\n' && afterCR_) {
        afterCR_ = false;
        return false;
    }
    afterCR_ = c == '\r';
    return ++breaks_ >= 2 && stopAtEmptyLine_ && started_;
}

UUstreambuf::Line UUstreambuf::decodeLine(char*& out)
{
    Vek::basic_streambuf& in = lines_.below();
    for (;;) {
        char* cur = in.gcur();
        char* const end = in.gend();
        bool empty = false;
        while (cur < end && isLineEnd(*cur) && !(empty = countBreak(*cur)))
            ++cur;
        in.setGetPosition(cur);
        if (empty) {
            breaks_ = 0;
            afterCR_ = false;
            return Line::Zero;
        }
        if (cur < end)
            break;
        if (traits_type::eq_int_type(in.refill(), traits_type::eof()))
            return Line::End;
    }
    const std::int32_t length = kTable[static_cast<unsigned char>(*in.gcur())];
    in.advance(1);
    if (length < 0 || length > static_cast<std::int32_t>(kLineBytes))
        VEK_THROW(UUError, "badUUlinelengtherror");
    if (length == 0)
        return Line::Zero;
    breaks_ = 0;
    afterCR_ = false;
    started_ = true;
    const std::size_t chars = charsFor(length);
    // The usual line lies whole in the window and holds only valid characters.
    if (in.available() >= chars && text2binary::decodeGroups(reinterpret_cast<const unsigned char*>(in.gcur()),
                                                             chars / 4, out, kGroups) == chars / 4) {
        in.advance(chars);
        out += length;
        return Line::Data;
    }
    // Otherwise gather it without line ends and let the converter judge its characters.
    char line[kLineChars];
    std::size_t n = 0;
    while (n < chars) {
        if (in.available() == 0 && traits_type::eq_int_type(in.refill(), traits_type::eof()))
            VEK_THROW(UUError, "prematureeoferror");
        char* cur = in.gcur();
        char* const end = in.gend();
        for (; cur < end && n < chars; ++cur) {
            if (!isLineEnd(*cur))
                line[n++] = *cur;
        }
        in.setGetPosition(cur);
    }
    std::size_t bytes = converter_.decode(line, line + chars, kTable);
    // The last group carries up to 2 bytes that are not data.
    const std::size_t unused = length % 3 ? 3 - length % 3 : 0;
    bytes = bytes > unused ? bytes - unused : 0;
    std::memcpy(out, line, bytes);
    out += bytes;
    return Line::Data;
}

int UUstreambuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (pending_)
        std::rethrow_exception(std::exchange(pending_, nullptr));
    if (std::exchange(endPending_, false))
        return traits_type::eof();
    char* const begin = buffer_.data();
    char* out = begin;
    try {
        // A line takes up to 45 bytes; the fast paths store beyond it, into the slack.
        const char* const limit = begin + kBufferSize;
        while (static_cast<std::size_t>(limit - out) > kLineBytes) {
            decodeLines(out, limit);
            if (static_cast<std::size_t>(limit - out) <= kLineBytes)
                break;
            const Line line = decodeLine(out);
            if (line == Line::Data)
                continue;
            endPending_ = line == Line::Zero && out > begin;
            break;
        }
    } catch (...) {
        // The lines before the bad one are delivered first, as a line-at-a-time reader would.
        if (out == begin)
            throw;
        pending_ = std::current_exception();
    }
    setg(begin, begin, out);
    return out > begin ? traits_type::to_int_type(*begin) : traits_type::eof();
}

bool UUstreambuf::writeLines(const char* bytes, std::size_t n)
{
    // Room for a batch of lines: length character, 60 characters, CR LF.
    char text[64 * 63];
    std::size_t size = 0;
    for (std::size_t done = 0; done < n;) {
        const std::size_t count = std::min(kLineBytes, n - done);
        char* line = text + size;
        line[0] = kAlphabet[count];
        std::memcpy(line + 1, bytes + done, count);
        std::size_t chars = converter_.encode(line + 1, line + 1 + count, kAlphabet);
        // Whole groups, so that the line has the length its length character calls for.
        while (chars % 4 != 0)
            line[1 + chars++] = kAlphabet[0];
        line[1 + chars] = '\r';
        line[2 + chars] = '\n';
        size += chars + 3;
        done += count;
        if (size > sizeof text - 63 || done == n) {
            if (lines_.sputn(text, static_cast<std::streamsize>(size)) != static_cast<std::streamsize>(size))
                return false;
            size = 0;
        }
    }
    return true;
}

int UUstreambuf::overflow(int c)
{
    char* const begin = buffer_.data();
    const bool written = writeLines(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(begin, begin + kBufferSize);
    if (!written)
        return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int UUstreambuf::sync()
{
    if (traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof()))
        return -1;
    return lines_.pubsync();
}
