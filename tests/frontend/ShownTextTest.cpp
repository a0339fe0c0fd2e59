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
        {"invoice\xE2\x80\xAE"
         "fdp.exe",
         "invoice\\u202Efdp.exe", "a right-to-left override"},
        {"\xE2\x80\xAA\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C",
         "\\u202A\\u202D\\u2066\\u2069\\u200E\\u200F\\u061C", "embeddings, isolates and marks"},
        {"a\xC2\x85"
         "b\xC2\x9B"
         "2J\xC2\x80",
         "a\\u0085b\\u009B2J\\u0080", "C1 controls: NEL, CSI"},
        {"one\xE2\x80\xA8two", "one\\u2028two", "a line separator"},
        {"\xC2\xA0\xE2\x80\x94\xD8\xA7\xE2\x80", "\xC2\xA0\xE2\x80\x94\xD8\xA7\xE2\x80",
         "no-break space, dash, alef and a cut character stay"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // The label is attached by the trace, so a failure says which kind of text was shown
        // wrongly.
        EXPECT_EQ(shownText(c.in), c.shown);
    }
}

} // namespace
