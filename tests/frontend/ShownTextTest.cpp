// How names and lines are shown: control characters made visible, everything else kept.
#include "ShownText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownTextTest, ControlCharactersAreEscapedAndTheRestKept)
{
    const struct {
        std::string in;
        const char* shown;
        const char* why;
    } kCases[] = {
        {"cat picture.jpg", "cat picture.jpg", "a plain name"},
        {"Übersicht 2024.csv", "Übersicht 2024.csv", "UTF-8 stays"},
        {"a\x1b]0;owned\x07.txt", "a\\x1B]0;owned\\x07.txt", "a terminal title"},
        {"x\x1b[2Jy", "x\\x1B[2Jy", "clearing the screen"},
        {"ok\nDecoding \"z\" complete!", "ok\\x0ADecoding \"z\" complete!", "a forged log line"},
        {"back\x08\x08\x7f", "back\\x08\\x08\\x7F", "backspaces and DEL"},
        {"tab\tcr\r", "tab\\x09cr\\x0D", "tab and carriage return"},
        {std::string("nul\0end", 7), "nul\\x00end", "NUL"},
        {"path\\with\\backslashes", "path\\with\\backslashes", "backslashes stay"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(shownText(c.in), c.shown);
    }
}

} // namespace
