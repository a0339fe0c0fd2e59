// The vector loops of quoted-printable reading, held against the byte loop.
#include "QuotedPrintableVector.h"
#include "QuotedPrintablestreambuf.h"
#include "TestCPU.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

namespace {

// Windows of the whole text, and of 1 up to 41 or 75 bytes, so that the ends of windows fall
// everywhere in and around a block.
const std::size_t kSteps[] = {0, 41, 75};

std::string readAt(Vek::CPULevel level, const std::string& text, std::size_t step)
{
    test::CPULevelLimit limit(level);
    if (step == 0) {
        std::stringbuf whole(text);
        QuotedPrintablestreambuf qp(&whole);
        return test::readAll(qp);
    }
    test::DribbleBuf source(text, step);
    QuotedPrintablestreambuf qp(&source);
    return test::readAll(qp);
}

// Every vector level reads the text as the byte loop does.
void expectAlike(const std::string& text)
{
    for (const std::size_t step : kSteps) {
        const std::string scalar = readAt(Vek::CPULevel::Scalar, text, step);
        for (const Vek::CPULevel level : test::cpuLevels()) {
            if (level != Vek::CPULevel::Scalar) {
                ASSERT_EQ(readAt(level, text, step), scalar) << test::cpuLevelName(level) << ", step " << step;
            }
        }
    }
}

TEST(QuotedPrintableVector, ReadsTrickyPiecesAtEveryOffsetAsTheByteLoop)
{
    // Each piece after 0 to 69 letters: across the edges of 16- and 32-byte blocks and the two
    // characters a block reads beyond itself, inside a text and at its very end.
    const char* const kPieces[] = {
        "=3D",     "=c3=a9",     "=\n",         "=\r\n",          "=\rx",    "\r\n",       "x \r\n",  "x\t \r\n",
        "=20\r\n", "=20 \t\r\n", "a =\r\n\r\n", "==41",           "=4",      "=G1",        "=\r\r\n", "=\n\r\n",
        " \r",     "=",          "\r",          "=3D=\n=41 \r\n", "\n\r \n", "=E9=\n \r\n"};
    for (const char* piece : kPieces) {
        for (std::size_t offset = 0; offset < 70; ++offset) {
            SCOPED_TRACE(testing::Message() << "piece \"" << piece << "\" after " << offset << " letters");
            const std::string letters(offset, 'a');
            expectAlike(letters + piece + std::string(70 - offset, 'b') + piece + "tail");
            expectAlike(letters + piece);
        }
    }
}

// Mail text as it comes: words with escapes (some bad), soft and hard line breaks in CR LF or
// LF, now and then blanks at the end of a line.
std::string mailText(std::mt19937& random, std::size_t size, bool crlf)
{
    static const char* const kWords[] = {"the",  "caf=C3=A9", "na=c3=afve", "x=3Dy", "=E2=82=AC100", "tab\there", "=20",
                                         "end.", "=4g",       "50%",        "a=",    "=\r",          "\t"};
    const std::string lineEnd = crlf ? "\r\n" : "\n";
    std::string text;
    std::size_t column = 0;
    while (text.size() < size) {
        const std::string word = kWords[random() % std::size(kWords)];
        text += word;
        column += word.size();
        const unsigned what = random() % 16;
        if (what == 0) {
            text += (random() % 2 ? " " : " \t") + lineEnd;
            column = 0;
        } else if (what == 1 || column > 70) {
            text += (random() % 2 ? "=" : "") + lineEnd;
            column = 0;
        } else {
            text += ' ';
            ++column;
        }
    }
    return text;
}

TEST(QuotedPrintableVector, ReadsRandomMailTextAsTheByteLoop)
{
    std::mt19937 random(22);
    for (int i = 0; i < 120; ++i) {
        SCOPED_TRACE(i);
        const std::size_t size = i % 40 == 0 ? 100000 : random() % 3000;
        expectAlike(mailText(random, size, i % 2 == 0));
    }
}

TEST(QuotedPrintableVector, TakesMailTextWithEscapesAndLineBreaksInBlocks)
{
    // The loops must not leave such text to the byte loop: that would hide them from the tests
    // above, and cost the speed they are for.
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "caf=C3=A9 na=C3=AFve x=3Dy, a line broken=\r\nhere; and ended here\r\n\r\nand=\nin LF\n";
    for (const Vek::CPULevel level : test::cpuLevels()) {
        const qpvector::BlockDecode blocks = qpvector::blockDecoder(level);
        if (blocks == nullptr)
            continue;
        SCOPED_TRACE(test::cpuLevelName(level));
        std::string out(text.size(), '\0');
        const char* cur = text.data();
        char* to = out.data();
        char* floor = to;
        blocks(cur, text.data() + text.size(), to, out.data() + out.size(), floor);
        EXPECT_LT(text.data() + text.size() - cur, 34);
        const std::string taken(text.data(), static_cast<std::size_t>(cur - text.data()));
        EXPECT_EQ(std::string(out.data(), to), readAt(Vek::CPULevel::Scalar, taken, 0));
    }
}

} // namespace
