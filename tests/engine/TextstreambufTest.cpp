// Line-end normalising stream: CR, LF and CR LF all become CR LF, reading and writing.
#include "Textstreambuf.h"
#include "TestCPU.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

namespace {

// Windows of one byte, seven bytes, and the whole text at once.
const std::size_t kSteps[] = {1, 7, std::size_t{1} << 24};

std::string read(const std::string& text, std::size_t maxStep)
{
    test::DribbleBuf source(text, maxStep);
    Textstreambuf lines(&source);
    return test::readAll(lines);
}

// Writes each piece and flushes after it, so that the pieces meet at flush boundaries.
std::string write(std::initializer_list<std::string> pieces)
{
    std::stringbuf sink;
    {
        Textstreambuf lines(&sink);
        for (const std::string& piece : pieces) {
            lines.sputn(piece.data(), static_cast<std::streamsize>(piece.size()));
            EXPECT_EQ(lines.pubsync(), 0);
        }
    }
    return sink.str();
}

// The byte-by-byte rule, against which the buffered reader is checked.
std::string normalise(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each CR or LF makes one CR LF, and a CR directly followed by LF counts as one line end.
        // LF then CR is two, so "a\n\rb" becomes "a\r\n\r\nb".
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\r\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(Textstreambuf, ReadsEveryLineEndAsOneCRLF)
{
    const struct {
        const char* in;
        const char* out;
        const char* why;
    } kCases[] = {
        {"a\r\nb", "a\r\nb", "CR LF"},
        {"a\rb", "a\r\nb", "lone CR"},
        {"a\nb", "a\r\nb", "lone LF"},
        {"a\r\rb", "a\r\n\r\nb", "two CRs"},
        {"a\n\rb", "a\r\n\r\nb", "LF CR is two line ends"},
        {"a\r\n\nb", "a\r\n\r\nb", "CR LF then LF"},
        {"a\r", "a\r\n", "CR at the very end"},
        {"\r", "\r\n", "only a CR"},
        {"\n\n", "\r\n\r\n", "only LFs"},
        {"x&<y>\t\x80", "x&<y>\t\x80", "other bytes unchanged"},
        {"", "", "empty"},
    };
    for (const std::size_t step : kSteps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            EXPECT_EQ(read(c.in, step), c.out);
        }
    }
    // A NUL byte passes unchanged, and a final CR read one byte at a time still becomes CR LF.
    EXPECT_EQ(read(std::string("a\0b\r", 4), 1), std::string("a\0b\r\n", 5));
}

TEST(Textstreambuf, ReadsLineEndsAtEveryFillAndWindowEdge)
{
    // Long text with line ends of every kind at every offset, in runs short and long (for the
    // 16-byte loop), through small and large windows, at every processor level.
    std::mt19937 random(11);
    // CR and LF appear twice each, so they come up more often than the letters.
    const char kAlphabet[] = {'a', 'b', '\r', '\n', '\r', '\n', 'c'};
    std::string text;
    while (text.size() < 150000) {
        if (random() % 8 == 0)
            text.append(random() % 100, 'x');
        text += kAlphabet[random() % sizeof kAlphabet];
    }
    // Includes the scalar level, so every loop is checked against the same byte-by-byte rule.
    for (const Vek::CPULevel level : test::cpuLevels()) {
        test::CPULevelLimit limit(level);
        for (const std::size_t step : kSteps) {
            SCOPED_TRACE(std::string(test::cpuLevelName(level)) + ", step " + std::to_string(step));
            EXPECT_TRUE(read(text, step) == normalise(text));
        }
        // A CR LF or a lone CR straddling the end of a fill of the output buffer (69632 bytes).
        for (std::size_t letters = 69620; letters < 69640; ++letters) {
            SCOPED_TRACE(letters);
            for (const char* tail : {"\r\ny", "\ry", "\r"}) {
                // For example, with 69631 letters the CR's output CR takes the last byte of a
                // fill, and its LF must open the next one.
                const std::string in = std::string(letters, 'x') + tail;
                EXPECT_TRUE(read(in, std::size_t{1} << 24) == normalise(in));
            }
        }
    }
}

// With LF output and dropBlanks, spaces and tabs just before a line end vanish. Blanks at the very
// end of the input, with no line end after them, are kept.
TEST(Textstreambuf, ReadsLineEndsAsLFAndDropsTrailingBlanksWhenAsked)
{
    const struct {
        const char* in;
        bool dropBlanks;
        const char* out;
        const char* why;
    } kCases[] = {
        {"a\r\nb\rc\nd", false, "a\nb\nc\nd", "every kind of line end"},
        {"a\r\n\r\n", false, "a\n\n", "empty lines"},
        {"a \t\r\nb  ", false, "a \t\nb  ", "blanks kept"},
        {"a \t\r\nb \nc ", true, "a\nb\nc ", "blanks before line ends dropped, at the end kept"},
        {"  \r\n\tx", true, "\n\tx", "a line of blanks"},
    };
    for (const std::size_t step : kSteps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            test::DribbleBuf source(c.in, step);
            Textstreambuf lines(&source, Textstreambuf::LineEnd::LF, c.dropBlanks);
            EXPECT_EQ(test::readAll(lines), c.out);
        }
    }
}

// A CR at the end of a flush is held until the next byte shows whether an LF follows. An LF
// opening the next piece therefore joins it into one line end.
TEST(Textstreambuf, WritesEveryLineEndAsOneCRLF)
{
    const struct {
        std::initializer_list<std::string> in;
        const char* out;
        const char* why;
    } kCases[] = {
        {{"x\r\n"}, "x\r\n", "CR LF stays"},
        {{"x\ry\nz\r\r"}, "x\r\ny\r\nz\r\n\r\n", "lone CR and LF"},
        {{"x\r", "\ny"}, "x\r\ny", "CR LF cut by a flush stays one line end"},
        {{"x\r", "y\n"}, "x\r\ny\r\n", "CR at the end of a flush, then text"},
        {{"x\r", "", "\n"}, "x\r\n", "an empty flush keeps the CR pending"},
        {{"x\n", "\n"}, "x\r\n\r\n", "LF then LF across a flush"},
        {{"", ""}, "", "nothing"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(write(c.in), c.out);
    }
}

TEST(Textstreambuf, WritesLongTextByteByByteAsTheReaderReadsIt)
{
    std::mt19937 random(5);
    const char kAlphabet[] = {'a', '\r', '\n', 'b'};
    std::string text(30000, '\0');
    for (char& c : text)
        c = kAlphabet[random() % sizeof kAlphabet];
    std::stringbuf sink;
    {
        Textstreambuf lines(&sink);
        // Each sputc must return the byte as an unsigned value, never EOF, even when the put area
        // fills.
        for (const char c : text)
            ASSERT_EQ(lines.sputc(c), static_cast<unsigned char>(c));
    }
    EXPECT_EQ(sink.str(), normalise(text));
}

TEST(Textstreambuf, WithoutABufferBelowReadsNothingAndWritesFail)
{
    Textstreambuf lines(nullptr);
    EXPECT_EQ(lines.sgetc(), EOF);
    lines.sputc('a');
    // The byte written has nowhere to go, so the flush reports failure.
    EXPECT_EQ(lines.pubsync(), -1);
}

} // namespace

namespace {

// The step alone, without streams: a CR LF cut by a piece's end stays one line end.
TEST(Textstreambuf, StepJoinsCRLFAcrossPieces)
{
    const std::string text = "a\r\nb\rc\nd  \r\n\r\n";
    for (const bool lf : {false, true}) {
        for (std::size_t piece = 1; piece <= text.size(); ++piece) {
            SCOPED_TRACE("pieces of " + std::to_string(piece) + (lf ? ", LF" : ""));
            std::string in = text;
            std::string out(2 * text.size(), '\0');
            char* at = out.data();
            // The state carries a CR seen at a piece's end into the next call. crlf false selects
            // LF output; dropBlanks removes the two spaces after "d".
            Textstreambuf::Decoding state;
            state.crlf = !lf;
            state.dropBlanks = true;
            for (std::size_t from = 0; from < in.size(); from += piece) {
                char* cur = in.data() + from;
                const char* const end = in.data() + std::min(in.size(), from + piece);
                // Each call advances cur and returns the new end of the output. The output holds
                // twice the text, so no piece should stop early, which the next assertion checks.
                at = Textstreambuf::convertStep(cur, end, at, out.data() + out.size() - 1, out.data(), state);
                ASSERT_EQ(cur, end);
            }
            EXPECT_EQ(std::string(out.data(), at), lf ? "a\nb\nc\nd\n\n" : "a\r\nb\r\nc\r\nd\r\n\r\n");
        }
    }
}

} // namespace
