// Finding a character at the start of a line: the AVX2 and the SSE2/memchr loops against a plain one.
#include "LineStarts.h"
#include "VekCPU.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// A position counts when it holds first and is either index 0 of the window or follows a CR or LF.
// The search starts at at, and the window's size means none was found.
std::size_t reference(std::string_view window, std::size_t at, char first)
{
    for (; at < window.size(); ++at) {
        if (window[at] == first && (at == 0 || window[at - 1] == '\r' || window[at - 1] == '\n'))
            return at;
    }
    return window.size();
}

TEST(LineStartsTest, BothLoopsFindWhatAPlainLoopFinds)
{
    // The AVX2 loop is only checked on a CPU that has AVX2. The false call runs the other loop
    // everywhere.
    const bool avx2 = Vek::cpuLevel() >= Vek::CPULevel::AVX2;
    // Dashes inside lines and at their starts, with every line end, at every distance from the
    // vector edges.
    std::mt19937 random(7);
    // Three dashes in eight characters, with CR, LF and space, give many dashes both inside lines
    // and at their starts.
    const char kAlphabet[] = {'-', '-', '-', 'a', 'b', '\r', '\n', ' '};
    for (int round = 0; round < 400; ++round) {
        std::string text(random() % 300, 'x');
        for (char& c : text)
            c = kAlphabet[random() % sizeof kAlphabet];
        // Starting points move on by 1 to 7 and include text.size() itself, where the answer must
        // be the size.
        for (std::size_t at = 0; at <= text.size(); at += 1 + random() % 7) {
            SCOPED_TRACE(testing::Message() << "round " << round << " at " << at);
            const std::size_t expected = reference(text, at, '-');
            EXPECT_EQ(nextLineStart(text, at, '-', false), expected);
            if (avx2) {
                EXPECT_EQ(nextLineStart(text, at, '-', true), expected);
            }
        }
    }
}

TEST(LineStartsTest, OnlyAtTheStartOfALine)
{
    const struct {
        const char* text;
        std::size_t at;
        std::size_t found;
        const char* why;
    } kCases[] = {
        {"--b", 0, 0, "place 0 is a line start"},
        {"a--b\n--c", 0, 5, "after LF"},
        {"a--b\r--c", 1, 5, "after a lone CR"},
        {"a--b--c", 0, 7, "none: the size"},
        {"", 0, 0, "an empty window"},
        {"--b\n--c", 1, 4, "from past a hit"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // The fourth argument selects the loop: false for the SSE2/memchr one, true for AVX2.
        EXPECT_EQ(nextLineStart(c.text, c.at, '-', false), c.found);
        if (Vek::cpuLevel() >= Vek::CPULevel::AVX2) {
            EXPECT_EQ(nextLineStart(c.text, c.at, '-', true), c.found);
        }
    }
}

} // namespace
