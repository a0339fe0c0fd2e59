// Mail charsets to UTF-8: the labels mailers write, invalid bytes, and characters cut between calls.
#include "CharsetConverter.h"

#include <gtest/gtest.h>

namespace {

TEST(CharsetConverterTest, Labels)
{
    // Each row pairs a label as a mailer writes it with input bytes and the exact UTF-8 expected
    // back. The same charset appears in different letter cases, as with iso-2022-jp and
    // ISO-2022-JP. The expected outputs fix how rejected and cut-off bytes come out.
    const struct {
        const char* label;
        std::string in;
        const char* out;
    } kCases[] = {
        {"ISO-8859-1", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"windows-1252", "\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"Shift_JIS", "\x87\x40\x83\x65", "\xE2\x91\xA0\xE3\x83\x86"},
        {"ks_c_5601-1987", "\xC7\xD1", "\xED\x95\x9C"},
        {"gb2312", "\xD6\xD0", "\xE4\xB8\xAD"},
        {"KOI8-R", "\xD4\xC5\xD3\xD4", "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82"},
        {"iso-2022-jp", "\x1B$B$\"\x1B(B&", "\xE3\x81\x82&"},
        // Windows writes NEC characters ("①") and half-width katakana in ISO-2022-JP.
        {"ISO-2022-JP", "\x1B$B-!$\"\x1B(Bx \x1B(I1\x1B(B", "\xE2\x91\xA0\xE3\x81\x82x \xEF\xBD\xB1"},
        {"utf-8", "ok \xC3\xA9 \xED\xA0\x80", "ok \xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"windows-1252", "a\x81" "b", "a\xEF\xBF\xBD" "b"},
        {"utf-8", "cut \xC3", "cut \xEF\xBF\xBD"},
        // Valid UTF-8 comes out as it went in, a byte order mark included; the rest as iconv reads it.
        {"utf-8", "\xEF\xBB\xBF" "a \xF4\x8F\xBF\xBF", "\xEF\xBB\xBF" "a \xF4\x8F\xBF\xBF"},
        {"utf-8", "0123456789abcdef\xFF" "x", "0123456789abcdef\xEF\xBF\xBD" "x"},
        {"utf-8", "overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        std::string out;
        // ASSERT rather than EXPECT: if toUTF8 refuses the label, out holds nothing worth
        // comparing, so this row stops there.
        ASSERT_TRUE(CharsetConverter::toUTF8(c.in, c.label, out));
        EXPECT_EQ(out, c.out);
    }
    // Labels that name no conversion to make must be refused by both the one-call and the
    // streaming interface.
    for (const char* none : {"", "us-ascii", "x-unknown", "unknown-8bit", "no-such-charset", "utf-8//TRANSLIT"}) {
        SCOPED_TRACE(none);
        std::string out = "untouched";
        EXPECT_FALSE(CharsetConverter::toUTF8("caf\xE9", none, out));
        EXPECT_EQ(out, "untouched");
        CharsetConverter converter(none);
        EXPECT_FALSE(converter.converts());
        // A converter that converts nothing still appends, byte for byte, so the result is the
        // sentinel followed by the raw input; the sentinel also shows that a refused toUTF8 left
        // out as it was.
        converter.convert("caf\xE9", out);
        EXPECT_EQ(out, "untouchedcaf\xE9");
    }
}

TEST(CharsetConverterTest, CharactersCutBetweenCalls)
{
    const struct {
        const char* label;
        std::string in;
        const char* out;
    } kCases[] = {
        {"utf-8", "\xE2\x80\x93\xF0\x9F\x98\x80", "\xE2\x80\x93\xF0\x9F\x98\x80"},
        {"shift_jis", "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"iso-2022-jp", "\x1B$BF|K\\-!\x1B(Bx", "\xE6\x97\xA5\xE6\x9C\xAC\xE2\x91\xA0" "x"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        CharsetConverter converter(c.label);
        std::string out;
        // Feeding one byte per call splits every multibyte character and every ISO-2022-JP escape
        // sequence, so the converter must hold incomplete bytes and the current shift state until
        // the next call.
        for (char byte : c.in)
            converter.convert(std::string_view(&byte, 1), out);
        // Since every input here is complete, finish must leave out equal to the full conversion.
        converter.finish(out);
        EXPECT_EQ(out, c.out);
    }
}

TEST(CharsetConverterTest, GuessedText)
{
    // Text that is already valid UTF-8 is returned unchanged.
    EXPECT_EQ(CharsetConverter::guessedToUTF8("d\xC3\xA9j\xC3\xA0"), "d\xC3\xA9j\xC3\xA0");
    // Invalid UTF-8 is read as windows-1252 instead: the last byte comes out as in the
    // windows-1252 row above.
    EXPECT_EQ(CharsetConverter::guessedToUTF8("caf\xE9 \x93"), "caf\xC3\xA9 \xE2\x80\x9C");
    // This pair is not valid UTF-8 (the table above treats the same lead byte as overlong), so
    // both bytes are converted singly; the second gives the output the ISO-8859-1 row expects for
    // it.
    EXPECT_EQ(CharsetConverter::guessedToUTF8("\xC0\x80"), "\xC3\x80\xE2\x82\xAC");
}

} // namespace
