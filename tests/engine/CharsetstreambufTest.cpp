// Text read through the charset filter arrives as UTF-8, whatever the windows below.
#include "Charsetstreambuf.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

namespace {

TEST(CharsetstreambufTest, ConvertsAcrossWindows)
{
    std::string latin1;
    std::string utf8;
    for (int i = 0; i < 3000; ++i) {
        latin1 += "caf\xE9\r\n";
        utf8 += "caf\xC3\xA9\r\n";
    }
    // Five-byte windows over six-byte lines put each refill boundary at a different point in the
    // line, so the output must not depend on where a read ends.
    test::DribbleBuf below(latin1, 5);
    Charsetstreambuf text(&below, "iso-8859-1");
    EXPECT_EQ(test::readAll(text), utf8);

    // One byte per window splits each two-byte character between refills.
    test::DribbleBuf sjis("\x93\xFA\x96\x7B\x8C\xEA", 1);
    Charsetstreambuf japanese(&sjis, "shift_jis");
    EXPECT_EQ(test::readAll(japanese), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");

    test::DribbleBuf raw("caf\xE9");
    // An empty label converts nothing, so the bytes pass through as read.
    Charsetstreambuf asIs(&raw, "");
    EXPECT_EQ(test::readAll(asIs), "caf\xE9");
}

} // namespace
