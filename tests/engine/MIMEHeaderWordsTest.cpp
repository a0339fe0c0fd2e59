// Encoded words and RFC 2231 parameters as real mailers write them, read as UTF-8.
#include "MIMEEntity.h"
#include "MIMEHeaderWords.h"

#include <gtest/gtest.h>

namespace {

// Each case runs one header text through MIMEHeaderWords::decode and compares the result byte for
// byte, so a kept or dropped space, or a replacement character in place of a lost byte, fails the
// case.
TEST(MIMEHeaderWordsTest, EncodedWords)
{
    // in is the raw header text, out the UTF-8 expected from decode, and why the label
    // SCOPED_TRACE prints when that case fails.
    const struct {
        const char* in;
        const char* out;
        const char* why;
    } kCases[] = {
        {"plain text", "plain text", "nothing to decode"},
        {"=?utf-8?b?UsOpdW5pb24gw6AgMTRoIOKAkw==?= ordre du jour", "R\xC3\xA9union \xC3\xA0 14h \xE2\x80\x93 ordre du jour",
         "Python's Subject: the space between a word and text stays"},
        {"=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=", "Hello world", "each B word decoded on its own"},
        {"(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(ab)", "white space between two words goes"},
        {"(=?ISO-8859-1?Q?a_b?=)", "(a b)", "underscore is a space"},
        {"=?UTF-8?Q?caf=C3?=\r\n =?UTF-8?Q?=A9?=", "caf\xC3\xA9", "UTF-8 character split between words"},
        {"=?shift_jis?B?gw==?= =?shift_jis?B?ZYNYg2c=?=", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",
         "Shift_JIS character split between B words"},
        {"=?utf-8?Q?caf=?= =?utf-8?Q?C3=A9?=", "caf\xC3\xA9", "an escape split between Q words"},
        {"=?UTF-8?B?w6k=?==?UTF-8?B?w6k=?=", "\xC3\xA9\xC3\xA9", "words without space between them"},
        {"R=?iso-8859-1?Q?=E5?=fisklag.doc", "R\xC3\xA5" "fisklag.doc", "word glued to text"},
        {"=?UTF-8*en?Q?Hello?=", "Hello", "language after the charset"},
        {"=?koi8-r?B?1MXT1C50eHQ=?=", "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt", "Outlook's KOI8-R name"},
        {"=?utf-8?Q?HC=5F1161254447.pdf?=", "HC_1161254447.pdf", "=5F is a literal underscore"},
        {"=?iso-2022-jp?b?GyRCJCpDTiRpJDsbKEI=?=", "\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B", "ISO-2022-JP"},
        {"=?iso-8859-1?Q?=E9?= =?utf-8?Q?=C3=A9?=", "\xC3\xA9\xC3\xA9", "adjacent words of two charsets"},
        {"=?iso-8859-1?q?=80?=", "\xE2\x82\xAC", "ISO-8859-1 read as Windows-1252"},
        {"=?x-unknown?Q?caf=E9?=", "caf\xC3\xA9", "unknown charset: the bytes are guessed"},
        {"=?utf-8?Q?a=FFb?=", "a\xEF\xBF\xBD" "b", "invalid byte: replacement character"},
        {"=?utf-8?Q?a=0D=0Ab=00c?=", "a  b c", "decoded line breaks and NUL become spaces"},
        {"=?utf-8?X?abc?= =?utf-8?B?a$b?= =?utf-8?Q?open", "=?utf-8?X?abc?= =?utf-8?B?a$b?= =?utf-8?Q?open",
         "malformed words stay as they stand"},
        {"=?utf-8?Q?ok?= =?bad", "ok =?bad", "a word followed by a malformed one keeps the space"},
        {"caf\xE9 =?utf-8?Q?cr=C3=A8me?=", "caf\xC3\xA9 cr\xC3\xA8me", "raw Latin-1 text beside a word"},
        {"d\xC3\xA9j\xC3\xA0 vu", "d\xC3\xA9j\xC3\xA0 vu", "raw UTF-8 stays"},
    };
    // EXPECT_EQ does not end the test, so every case is checked even after an earlier one fails.
    for (const auto& c : kCases) {
        // The trace lives for one pass of the loop, so a failure report names only the case being
        // checked.
        SCOPED_TRACE(c.why);
        // decode takes the whole field text, not single words. Whether white space between encoded
        // words is dropped depends on what stands on both sides. For example, "ok =?bad" keeps its
        // space because the second word is malformed.
        EXPECT_EQ(MIMEHeaderWords::decode(c.in), c.out);
    }
}

// Reads one parameter back from a whole header field value through text(). The cases expect RFC
// 2231 extended values decoded into UTF-8 and numbered sections joined in number order, not field
// order. A value with no sections wins over sectioned ones, and encoded words inside quoted plain
// values are decoded.
TEST(MIMEHeaderWordsTest, Parameters)
{
    // field is the value after the header's colon, name the parameter asked for, and out the
    // expected UTF-8. An empty out means no usable value was found, as with markers that are not
    // section numbers.
    const struct {
        const char* field;
        const char* name;
        const char* out;
        const char* why;
    } kCases[] = {
        {"attachment; filename*=utf-8''%C3%A9t%C3%A9.pdf", "filename", "\xC3\xA9t\xC3\xA9.pdf", "Python's add_attachment"},
        {"attachment; filename*0*=utf-8''%C3%9Cbersicht%20der%20Ver;\r\n filename*1*=antwortlichkeiten%20%E2%80%93.pdf",
         "filename", "\xC3\x9C" "bersicht der Verantwortlichkeiten \xE2\x80\x93.pdf", "Python's sections"},
        {"x; filename*1*=%A9.txt; filename*0*=utf-8''caf%C3", "filename", "caf\xC3\xA9.txt",
         "sections out of order, a character split between them"},
        {"x; filename*0*=utf-8''caf%C3; filename*2*=%A9.txt", "filename", "caf\xC3\xA9.txt", "a gap"},
        {"x; filename*0*=utf-8''a; filename*0*=utf-8''b", "filename", "a", "a repeated section: the first"},
        {"x; filename*0=caf; filename*1*=%C3%A9.txt", "filename", "caf\xC3\xA9.txt", "plain and encoded sections"},
        {"x; filename*0=\"12345678901234567890\"; filename*1=\"abcdefghij.txt\"", "filename",
         "12345678901234567890abcdefghij.txt", "Thunderbird's quoted sections"},
        {"x; title*0*=us-ascii'en'This%20is%20even%20more%20; title*1*=%2A%2A%2Afun%2A%2A%2A%20; title*2=\"isn't it!\"",
         "title", "This is even more ***fun*** isn't it!", "the RFC's example"},
        {"x; filename*=caf%C3%A9.txt", "filename", "caf\xC3\xA9.txt", "no charset part"},
        {"x; filename*=x-unknown''caf%E9.txt", "filename", "caf\xC3\xA9.txt", "unknown charset"},
        {"x; filename*=\"utf-8''SBD%20%C5%A0kodov%C3%A1k%2Ejpg\"", "filename", "SBD \xC5\xA0kodov\xC3\xA1k.jpg",
         "quoted extended value"},
        {"x; filename*=iso-8859-1'fr'%E9t%E9.txt", "filename", "\xC3\xA9t\xC3\xA9.txt", "charset and language"},
        {"x; filename=\"a.txt\"; filename=\"b.txt\"", "filename", "a.txt", "a repeated plain value: the first"},
        {"x; filename=\"plain\"; filename*=utf-8''r%C3%A9el", "filename", "r\xC3\xA9" "el", "extended after plain"},
        {"x; filename*=utf-8''r%C3%A9el; filename=\"plain\"", "filename", "r\xC3\xA9" "el", "extended before plain"},
        {"x; filename*0*=utf-8''sec; filename*=utf-8''whole", "filename", "whole", "one value over sections"},
        {"x; name=\"=?UTF-8?B?w75qw7NuaW5uLmpzeA==?=\"", "name", "\xC3\xBEj\xC3\xB3ninn.jsx", "Gmail's quoted word"},
        {"x; name=\"=?UTF-8?Q?a_?=\r\n =?UTF-8?Q?b.pdf?=\"", "name", "a b.pdf", "words folded inside quotes"},
        {"x; filename*=utf-8''a%0Ab.txt", "filename", "a b.txt", "a decoded line break"},
        {"x; filename*01=no; filename*x=no", "filename", "", "not section numbers"},
    };
    // Each pass parses its own field, so no case can see parameters left over from another.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // A byte split across sections, such as %C3 ending section 0 and %A9 starting section 1,
        // is expected to join into one character. Each section is not decoded on its own.
        EXPECT_EQ(parseParameters(c.field).text(c.name), c.out);
    }

    // A Content-Type value that mixes an extended boundary with a quoted encoded word, to tell
    // get() apart from text().
    const MIMEParameters type = parseParameters("multipart/mixed; boundary*=us-ascii''grenze; x=\"=?utf-8?Q?a?=\"");
    // get() still decodes the RFC 2231 form, giving the bare boundary without its charset prefix.
    EXPECT_EQ(type.get("boundary"), "grenze");
    // Unlike text(), which decodes the same kind of quoted word in the name cases above, get()
    // returns the unquoted value as written.
    EXPECT_EQ(type.get("x"), "=?utf-8?Q?a?=");
}

} // namespace
