// UUstreambuf: UU body lines to bytes when read, bytes to UU body lines when written.
#include "UUstreambuf.h"

#include "VekError.h"

#include <algorithm>
#include <cstring>
#include <string_view>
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

// The vector loop may write beyond what it decoded; a line takes up to 45 bytes, and the fast
// paths store beyond it, into the slack.
UUstreambuf::UUstreambuf(std::streambuf* below)
    : TextCodecbuf(below, {kBufferSize + text2binary::kVectorSlack, kBufferSize, kBufferSize}),
      converter_(static_cast<int>(kLineChars)), vector_(text2binary::vectorDecoder(text2binary::Charset::UU))
{
}

UUstreambuf::~UUstreambuf()
{
    writePending();
}

bool UUstreambuf::isBodyLine(const std::string& line)
{
    if (line.empty())
        return false;
    const std::int32_t length = kTable[static_cast<unsigned char>(line[0])];
    return length >= 0 && line.size() == 1 + charsFor(length);
}

UUstreambuf::LineKind UUstreambuf::lineKind(const char* line, std::size_t size)
{
    if (size == 0)
        return LineKind::Empty;
    const std::string_view text(line, size);
    if (text.starts_with("begin ") || text.starts_with("begin-base64 "))
        return LineKind::Begin;
    auto blankFrom = [&](std::size_t from) { return text.find_first_not_of(" \t", from) == std::string_view::npos; };
    if (text.starts_with("end") && blankFrom(3))
        return LineKind::End;
    const std::int32_t length = kTable[static_cast<unsigned char>(line[0])];
    if (length < 0 || length > static_cast<std::int32_t>(kLineBytes))
        return LineKind::Junk;
    const std::size_t given = size - 1;
    if (length == 0)
        return given <= kExtraChars && text.find_first_not_of(" `", 1) == std::string_view::npos ? LineKind::Zero
                                                                                                 : LineKind::Junk;
    const std::size_t chars = charsFor(length);
    if (given > chars + kExtraChars)
        return LineKind::Junk;
    if (given >= chars) {
        for (std::size_t i = 1; i < size; ++i) {
            if (kTable[static_cast<unsigned char>(line[i])] < 0)
                return LineKind::Junk;
        }
        return LineKind::Data;
    }
    // A line cut short reads as one whose trailing spaces were stripped only when it holds
    // nothing but the characters encoders write (text, in lower case say, is junk) and does not
    // end in a space itself (a mail's "-- " is no stripped line).
    if (given != 0 && line[size - 1] == ' ')
        return LineKind::Junk;
    for (std::size_t i = 1; i < size; ++i) {
        if (line[i] < ' ' || line[i] > '`')
            return LineKind::Junk;
    }
    return LineKind::Data;
}

// Kept out of the flattened fill loop, where the registers of the line loop would be shared.
[[gnu::noinline]] void UUstreambuf::decodeLines(char*& out, const char* limit)
{
    // After junk the slow path takes the next line, which settles the count of skipped lines.
    if (junkRun_ != 0)
        return;
    Vek::basic_streambuf& in = below();
    const auto* cur = reinterpret_cast<const unsigned char*>(in.gcur());
    const auto* const end = reinterpret_cast<const unsigned char*>(in.gend());
    char* const first = out;
    // Held in locals: the stores through out could change any member, as far as the compiler knows.
    const bool stopAtEmptyLine = stopAtEmptyLine_;
    const text2binary::VectorDecode vector = vector_;
    while (static_cast<std::size_t>(limit - out) > kLineBytes) {
        if (stopAtEmptyLine) {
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
        // The line must end right after its groups; any other line takes the slow path.
        if (readable <= chars || !isLineEnd(static_cast<char>(cur[1 + chars])))
            break;
        // The vector loop leaves a line near the end of the window to the group loop.
        if ((vector == nullptr || vector(cur + 1, readable, chars, out).values != chars) &&
            text2binary::decodeGroups(cur + 1, chars / 4, out, kGroups) != chars / 4)
            break;
        cur += 1 + chars;
        out += length;
        if (stopAtEmptyLine) {
            breaks_ = 0;
            afterCR_ = false;
            started_ = true;
        }
    }
    if (out != first)
        started_ = true;
    in.setGetPosition(const_cast<char*>(reinterpret_cast<const char*>(cur)));
}

void UUstreambuf::giveBackHeld()
{
    if (held_.empty())
        return;
    // The tail of it lies in the window still; what came before the window is the owner's to put back.
    Vek::basic_streambuf& in = below();
    const auto inWindow = std::min(held_.size(), static_cast<std::size_t>(in.gcur() - in.gbegin()));
    in.setGetPosition(in.gcur() - inWindow);
    held_.resize(held_.size() - inWindow);
    readPast_ = std::move(held_);
    held_.clear();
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
    Vek::basic_streambuf& in = below();
    for (;;) {
        char* cur = in.gcur();
        char* const end = in.gend();
        bool empty = false;
        while (cur < end && isLineEnd(*cur) && !(empty = countBreak(*cur)))
            ++cur;
        // Line ends after junk go back with it if the data ends there.
        if (junkRun_ != 0)
            held_.append(in.gcur(), cur);
        in.setGetPosition(cur);
        if (empty) {
            breaks_ = 0;
            afterCR_ = false;
            terminated_ = true;
            return Line::Zero;
        }
        if (cur < end)
            break;
        if (traits_type::eq_int_type(in.refill(), traits_type::eof()))
            return Line::End;
    }
    const std::int32_t length = kTable[static_cast<unsigned char>(*in.gcur())];
    // The usual line lies whole in the window, holds only valid characters and ends after them.
    if (length > 0 && length <= static_cast<std::int32_t>(kLineBytes)) {
        const std::size_t chars = charsFor(length);
        const auto* text = reinterpret_cast<const unsigned char*>(in.gcur() + 1);
        if (in.available() > 1 + chars && isLineEnd(static_cast<char>(text[chars])) &&
            text2binary::decodeGroups(text, chars / 4, out, kGroups) == chars / 4) {
            in.advance(1 + chars);
            out += length;
            skipped_ += static_cast<std::uint64_t>(std::exchange(junkRun_, 0));
            held_.clear();
            breaks_ = 0;
            afterCR_ = false;
            started_ = true;
            return Line::Data;
        }
    }
    return decodeGathered(out);
}

UUstreambuf::Line UUstreambuf::decodeGathered(char*& out)
{
    Vek::basic_streambuf& in = below();
    char line[kGatherChars];
    std::size_t size = 0;
    bool tooLong = false;
    bool cut = false;
    for (;;) {
        if (in.available() == 0 && traits_type::eq_int_type(in.refill(), traits_type::eof())) {
            cut = true;
            break;
        }
        char* const start = in.gcur();
        char* cur = start;
        char* const end = in.gend();
        for (; cur < end && !isLineEnd(*cur); ++cur) {
            if (size < kGatherChars)
                line[size++] = *cur;
            else
                tooLong = true;
        }
        // Kept until the line is judged: a begin line, or junk after which the data ends, goes
        // back whole, wherever the windows below cut it.
        held_.append(start, cur);
        in.setGetPosition(cur);
        if (cur < end)
            break;
        if (held_.size() > kHeldLimit)
            return Line::End;
    }
    LineKind kind = lineKind(line, size);
    if (tooLong && kind != LineKind::Begin)
        kind = LineKind::Junk;
    // Whatever it holds, the line was not empty: the line ends after it start a new count.
    breaks_ = 0;
    afterCR_ = false;
    switch (kind) {
    case LineKind::Data: {
        const std::int32_t length = kTable[static_cast<unsigned char>(line[0])];
        const std::size_t chars = charsFor(length);
        // A short line that the input ends in was cut, not stripped.
        if (size - 1 < chars && cut)
            VEK_THROW(UUError, "prematureeoferror");
        // Missing characters are the spaces a list server stripped: zero bits.
        unsigned char text[kLineChars];
        const std::size_t given = std::min(size - 1, chars);
        std::memcpy(text, line + 1, given);
        std::memset(text + given, ' ', chars - given);
        text2binary::decodeGroups(text, chars / 4, out, kGroups);
        out += length;
        skipped_ += static_cast<std::uint64_t>(std::exchange(junkRun_, 0));
        held_.clear();
        started_ = true;
        return Line::Data;
    }
    case LineKind::Zero:
    case LineKind::End:
        // Junk before the end of the data was damage inside it.
        skipped_ += static_cast<std::uint64_t>(std::exchange(junkRun_, 0));
        held_.clear();
        terminated_ = true;
        endLineRead_ = kind == LineKind::End;
        return Line::Zero;
    case LineKind::Begin:
        return Line::End;
    case LineKind::Empty:
    case LineKind::Junk:
        break;
    }
    return ++junkRun_ > kJunkRun ? Line::End : Line::Junk;
}

// Flattened: the fill loop, the hooks and the step make one function, as a loop of its own would.
[[gnu::flatten]] int UUstreambuf::underflow()
{
    return fill(*this);
}

bool UUstreambuf::step(Vek::basic_streambuf&, char*& out, const char* limit)
{
    try {
        decodeLines(out, limit);
        if (static_cast<std::size_t>(limit - out) <= kLineBytes)
            return true;
        const Line line = decodeLine(out);
        if (line == Line::Data || line == Line::Junk)
            return true;
    } catch (...) {
        // The lines before the bad one are delivered first, as a line-at-a-time reader would.
        if (out == buffer())
            throw;
        defer(std::current_exception());
        return false;
    }
    // The bytes of this block are read first; every read after them is the end.
    finished_ = true;
    giveBackHeld();
    return false;
}

bool UUstreambuf::more(const char* out, const char* limit) const
{
    return !finished_ && static_cast<std::size_t>(limit - out) > kLineBytes;
}

char* UUstreambuf::inputEnded(char* out, const char*)
{
    finished_ = true;
    giveBackHeld();
    return out;
}

bool UUstreambuf::encode(const char* bytes, const char* end)
{
    const auto n = static_cast<std::size_t>(end - bytes);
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
            if (lineWriter().sputn(text, static_cast<std::streamsize>(size)) != static_cast<std::streamsize>(size))
                return false;
            size = 0;
        }
    }
    return true;
}
