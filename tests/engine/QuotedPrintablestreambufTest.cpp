// Quoted-printable decoding and encoding streams.
#include "QuotedPrintablestreambuf.h"
#include "TestCPU.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

namespace {

// Each read from the source gives at most 7 or 97 bytes, so escapes, soft breaks and runs of
// blanks are cut at many places; 1 << 24 hands each text over in one window.
const std::size_t kSteps[] = {7, 97, std::size_t{1} << 24};

std::string decode(const std::string& text, std::size_t maxStep)
{
    test::DribbleBuf source(text, maxStep);
    QuotedPrintablestreambuf qp(&source);
    return test::readAll(qp);
}

// The inner scope destroys qp before sink is read, so what qp writes as it goes is in the result,
// such as the last 54 letters of the 200-letter case below.
std::string encode(const std::string& bytes)
{
    std::stringbuf sink;
    {
        QuotedPrintablestreambuf qp(&sink);
        qp.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return sink.str();
}

// Every case runs at every step, so an escape or line end split by a window edge must give what it
// gives whole. Blanks are dropped only when a CR follows them; before a bare LF or at the very end
// they stay.
TEST(QuotedPrintablestreambuf, DecodesEscapesSoftBreaksAndTrailingWhiteSpace)
{
    const struct {
        const char* in;
        const char* out;
        const char* why;
    } kCases[] = {
        {"a=3db", "a=b", "lower-case digits"},
        {"a=3Db", "a=b", "upper-case digits"},
        {"caf=E9", "caf\xE9", "a high byte"},
        {"a=\r\nb", "ab", "soft break CR LF"},
        {"a=\nb", "ab", "soft break LF"},
        {"a=\rb", "ab", "soft break CR"},
        {"a=\r\n=\r\nb", "ab", "two soft breaks"},
        {"x  \t\r\ny", "x\r\ny", "white space before CR dropped"},
        {"x  \ny", "x  \ny", "white space before a bare LF kept"},
        {"x \t", "x \t", "white space at the end kept"},
        {"x=20\r\n", "x \r\n", "an escaped space is data"},
        {"=4g", "W", "a bad digit still gives a byte"},
        {"a=", "a", "= at the end gives nothing"},
        {"a=4", "a", "= and one digit at the end give nothing"},
        {"", "", "empty"},
    };
    for (const std::size_t step : kSteps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            EXPECT_EQ(decode(c.in, step), c.out);
        }
    }
}

// A soft break at the very end counts as inside a line, since the line it joins never comes. A
// soft break followed by more text and a final LF does not.
TEST(QuotedPrintablestreambuf, SaysWhetherTheInputEndedInsideALine)
{
    const struct {
        const char* in;
        bool midLine;
        const char* why;
    } kCases[] = {
        {"a=3D\r\nb\r\n", false, "CR LF at the end"},
        {"a\n", false, "LF at the end"},
        {"", false, "empty"},
        {"a=\nb\n", false, "a soft line break inside"},
        {"a\nb", true, "no line end at the end"},
        {"a=\r\n", true, "a soft line break at the very end"},
        {"a=\n", true, "a soft LF break at the very end"},
        {"a=", true, "an = at the end"},
        {"a=4", true, "an escape cut after its first digit"},
    };
    for (const std::size_t step : kSteps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            test::DribbleBuf source(c.in, step);
            QuotedPrintablestreambuf qp(&source);
            test::readAll(qp);
            EXPECT_EQ(qp.endedMidLine(), c.midLine);
        }
    }
}

// The source gives each text in one window, so only the stream's own fills cut it. Moving the five
// spaces one byte at a time over 20 start offsets puts a fill edge at each place among them.
TEST(QuotedPrintablestreambuf, DropsTrailingWhiteSpaceThatStraddlesAFill)
{
    // Wherever the fill boundary falls inside the spaces, a CR after them still drops them.
    for (std::size_t letters = 8180; letters < 8200; ++letters) {
        SCOPED_TRACE(letters);
        const std::string text = std::string(letters, 'x') + "     \r\nnext";
        EXPECT_EQ(decode(text, std::size_t{1} << 24), std::string(letters, 'x') + "\r\nnext");
    }
}

// Only literal blanks followed by CR are padding: =20 and =09 give data that stays, and a literal
// blank before an escape or before a soft break's = stays as text. Blanks after a soft break that
// then end the line are dropped.
TEST(QuotedPrintablestreambuf, DropsOnlyTheBlanksThatNoEscapeGave)
{
    const struct {
        const char* in;
        const char* out;
        const char* why;
    } kCases[] = {
        {"a=20 \t\r\nb", "a \r\nb", "escaped space kept, literal blanks after it dropped"},
        {"a \t=\n \r\n", "a \t\r\n", "blanks before a soft break are text, after it padding"},
        {"a  =\r\n\r\nb  =\r\nc\r\n", "a  \r\nb  c\r\n", "a soft break, then an empty line"},
        {"a=09\r\n", "a\t\r\n", "an escaped tab"},
        {"=20=20 =20\r", "    \r", "a literal space between escapes"},
        {"x=3D=\n=41=\r\n=42 \r\n", "x=AB\r\n", "escapes around soft breaks"},
    };
    for (const std::size_t step : kSteps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            EXPECT_EQ(decode(c.in, step), c.out);
        }
    }
}

TEST(QuotedPrintablestreambuf, ReadsAlikeAtEveryProcessorLevel)
{
    // Text, blanks, line ends and escapes of every kind (whole, cut, with bad digits, soft
    // breaks), wherever 16-byte blocks and windows fall; the byte loops are the reference.
    static const char* const kPieces[] = {"=",    "=\r\n", "=\n",         "=\r", " ",   "\t",        "  \t",
                                          "\r\n", "\n",    "\r",          "=3D", "=c3", "=4g",       "=A",
                                          "=\r ", "abc",   "hello world", "=20", "=09", "x=20 \r\n", "=E9=\n"};
    std::mt19937 random(21);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        std::string text;
        const std::size_t size = i % 50 == 0 ? 100000 : random() % 2000;
        while (text.size() < size)
            text += random() % 40 == 0 ? std::string(1, static_cast<char>(random())) : kPieces[random() % 21];
        const std::size_t step = i % 3 == 0 ? 7 : 97;
        std::string scalar;
        for (const Vek::CPULevel level : test::cpuLevels()) {
            test::CPULevelLimit limit(level);
            // The text as one window, and in short ones.
            std::stringbuf whole(text);
            QuotedPrintablestreambuf qp(&whole);
            // The whole-window read and the windowed read are joined, so one comparison with the
            // Scalar pass covers both.
            const std::string read = test::readAll(qp) + decode(text, step);
            if (level == Vek::CPULevel::Scalar)
                scalar = read;
            else
                ASSERT_TRUE(read == scalar) << test::cpuLevelName(level);
        }
    }
}

// With no buffer below, a read gives EOF at once. The put is not checked; the failure shows when
// pubsync returns -1.
TEST(QuotedPrintablestreambuf, WithoutABufferBelowReadsNothingAndWritesFail)
{
    QuotedPrintablestreambuf qp(nullptr);
    EXPECT_EQ(qp.sgetc(), EOF);
    qp.sputc('a');
    EXPECT_EQ(qp.pubsync(), -1);
}

// Encoding treats input as bytes: = and CR LF become escapes rather than a line end, bytes outside
// the printable range are escaped, and space, tab and ~ pass. Lines break after 73 letters with =
// and CR LF, so 200 letters give 73, 73 and 54.
TEST(QuotedPrintablestreambuf, EncodesLineEndsAndSpecialBytes)
{
    EXPECT_EQ(encode("a=b\r\n"), "a=3Db=0D=0A");
    EXPECT_EQ(encode(std::string("\0\x7F\xFF \t~!", 7)), "=00=7F=FF \t~!");
    const std::string letters(200, 'a');
    EXPECT_EQ(encode(letters), std::string(73, 'a') + "=\r\n" + std::string(73, 'a') + "=\r\n" + std::string(54, 'a'));
}

// About two bytes in three are letters. The encoder writes CR LF only as soft breaks, so every
// line must end with = and hold at most 76 characters, and the text must decode back at every
// step.
TEST(QuotedPrintablestreambuf, EncodedLinesStayWithin76AndReadBack)
{
    std::mt19937 random(7);
    std::string bytes(50000, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random() % 3 ? 'a' + random() % 26 : random());
    const std::string text = encode(bytes);
    std::size_t start = 0;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        ASSERT_LE(end - start, 76u);
        ASSERT_EQ(text[end - 1], '=');
        start = end + 2;
    }
    EXPECT_LE(text.size() - start, 76u);
    for (const std::size_t step : kSteps) {
        SCOPED_TRACE(step);
        EXPECT_EQ(decode(text, step), bytes);
    }
}

} // namespace

namespace {

// The step alone, without streams: the text in pieces of every size, as windows cut it, gives
// the bytes of one piece; an escape or soft break cut by a piece's end waits in the state.
TEST(QuotedPrintablestreambuf, StepCarriesEscapesAcrossPieces)
{
    const struct {
        std::string text;
        std::string bytes;
    } kCases[] = {
        {"caf=C3=A9 =\r\nnext  \r\nline=\nend", "caf\xC3\xA9 next\r\nlineend"},
        {"a=20 \r\n=\rb=3d=3D\r\n", "a \r\nb==\r\n"},
        {"tab\t=\r\n\r\n", "tab\t\r\n"},
    };
    for (const auto& c : kCases) {
        for (const bool vector : {false, true}) {
            for (std::size_t piece = 1; piece <= c.text.size(); ++piece) {
                SCOPED_TRACE(c.text + " in pieces of " + std::to_string(piece) + (vector ? ", vector" : ""));
                // decodeStep moves a char* cursor, so it gets a writable copy of the case's text;
                // out, as long as the text, holds each case's decoded bytes.
                std::string text = c.text;
                std::string out(c.text.size(), '\0');
                char* at = out.data();
                char* floor = out.data();
                QuotedPrintablestreambuf::Decoding state;
                if (vector) {
                    state.runs = textruns::vectorRuns();
                    state.blocks = qpvector::blockDecoder();
                }
                // Each call must use up its whole piece, so an escape or soft break cut at a
                // piece's end can only wait in state; one-byte pieces cut every escape after its =
                // and after its first digit.
                for (std::size_t from = 0; from < text.size(); from += piece) {
                    char* cur = text.data() + from;
                    const char* const end = text.data() + std::min(text.size(), from + piece);
                    at = QuotedPrintablestreambuf::decodeStep(cur, end, at, out.data() + out.size(), floor, state);
                    ASSERT_EQ(cur, end);
                }
                EXPECT_EQ(std::string(out.data(), at), c.bytes);
            }
        }
    }
}

} // namespace
