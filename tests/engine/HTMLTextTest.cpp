// Text put into the pages of messages.
#include "HTMLText.h"
#include "QuietHTML.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

// Only <, >, & and " become entities, and an & already in an entity is escaped again. Single
// quotes and non-ASCII bytes pass, and an embedded NUL is kept because the lengths are given
// explicitly.
TEST(HTMLText, EscapesMarkupCharactersWhereverTheyStand)
{
    const struct {
        std::string in;
        std::string out;
    } kCases[] = {
        {"", ""},
        {"plain text, caf\xC3\xA9 'single'", "plain text, caf\xC3\xA9 'single'"},
        {"<a href=\"x\">&amp;</a>", "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;"},
        {std::string("a\0<\0b", 5), std::string("a\0&lt;\0b", 8)},
        {"<<>>&&\"\"", "&lt;&lt;&gt;&gt;&amp;&amp;&quot;&quot;"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(HTMLText::escape(c.in), c.out);
    // Before, across and after the 16-byte steps of the scan, and at the very end.
    for (std::size_t offset = 0; offset < 40; ++offset) {
        SCOPED_TRACE(offset);
        const std::string before(offset, 'x');
        // The run of y's is 33 − offset % 33 long. With offset 10, '<' stands at 10, the y's fill
        // 11–33, '>' is at 34 and '&' at 35.
        EXPECT_EQ(HTMLText::escape(before + "<" + std::string(33 - offset % 33, 'y') + ">&"),
                  before + "&lt;" + std::string(33 - offset % 33, 'y') + "&gt;&amp;");
        // A quote as the very last byte of the input.
        EXPECT_EQ(HTMLText::escape(before + "\""), before + "&quot;");
    }
}

TEST(HTMLText, NamesShownInAPageShowTheirHiddenControls)
{
    EXPECT_EQ(HTMLText::escapeShown("invoice\xE2\x80\xAE"
                                    "fdp.exe <b>"),
              "invoice\\u202Efdp.exe &lt;b&gt;");
    // Again split because 'b' is a hex digit. The two-byte character at the end passes unchanged,
    // unlike U+009B and U+2066.
    EXPECT_EQ(HTMLText::escapeShown("a\xC2\x9B"
                                    "b\xE2\x81\xA6\xC3\xA9"),
              "a\\u009Bb\\u2066\xC3\xA9");
}

// What leaves a page without a click goes; what only describes or styles it stays.
const struct {
    // in is the page text, out what quieting must leave, and why the trace label. Where something
    // is quieted, only an attribute name changes (http-equiv to data-equiv, href to xref, rel to
    // xel).
    const char* in;
    const char* out;
    const char* why;
} kNavigation[] = {
    {"<meta http-equiv=\"refresh\" content=\"0;url=http://x/\">",
     "<meta data-equiv=\"refresh\" content=\"0;url=http://x/\">", "refresh"},
    {"<META HTTP-EQUIV='Refresh' CONTENT='0;URL=http://x/'>", "<META data-equiv='Refresh' CONTENT='0;URL=http://x/'>",
     "upper case, single quotes"},
    {"<meta\ncontent=0;url=http://x/\thttp-equiv=refresh/>", "<meta\ncontent=0;url=http://x/\tdata-equiv=refresh/>",
     "unquoted, line break and tab, self-closing"},
    {"<meta/http-equiv=refresh content=1>", "<meta/data-equiv=refresh content=1>", "a slash for a space"},
    {"<meta http-equiv = \"&#114;efresh\" content=0>", "<meta data-equiv = \"&#114;efresh\" content=0>",
     "a character reference"},
    {"<meta http-equiv=\"Set-Cookie\" content=\"a=b\">", "<meta data-equiv=\"Set-Cookie\" content=\"a=b\">",
     "a cookie"},
    {"<meta http-equiv=\"x-dns-prefetch-control\" content=on>",
     "<meta data-equiv=\"x-dns-prefetch-control\" content=on>", "prefetch turned on"},
    {"<meta title=\"a>b\" http-equiv=refresh>", "<meta title=\"a>b\" data-equiv=refresh>", "a \">\" in a quoted value"},
    {"<meta title=\"x\"http-equiv=refresh>", "<meta title=\"x\"data-equiv=refresh>", "no space after a quoted value"},
    {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
     "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">", "the charset stays"},
    {"<meta http-equiv=content-security-policy content=\"img-src 'none'\">",
     "<meta http-equiv=content-security-policy content=\"img-src 'none'\">", "a stricter policy stays"},
    {"<meta name=\"http-equiv\" content=refresh>", "<meta name=\"http-equiv\" content=refresh>",
     "only attribute names"},
    {"<metadata http-equiv=refresh>", "<metadata http-equiv=refresh>", "another element"},
    {"<base href=\"http://x/\">", "<base xref=\"http://x/\">", "base"},
    {"<BASE target=_blank HREF=http://x/>", "<BASE target=_blank xref=http://x/>", "base, upper case"},
    {"<link rel=\"dns-prefetch\" href=\"//x\"><link rel=preconnect href=http://x>",
     "<link xel=\"dns-prefetch\" href=\"//x\"><link xel=preconnect href=http://x>", "prefetching"},
    {"<link rel=\"stylesheet prefetch\" href=x>", "<link xel=\"stylesheet prefetch\" href=x>", "one kind of many"},
    {"<link rel=\"Stylesheet\" href=\"a.css\"><link rel=\"alternate stylesheet\" href=b.css>",
     "<link rel=\"Stylesheet\" href=\"a.css\"><link rel=\"alternate stylesheet\" href=b.css>", "styles stay"},
    {"<!-- <meta a=\" --><meta http-equiv=refresh content=0> \" -->",
     "<!-- <meta a=\" --><meta data-equiv=refresh content=0> \" -->", "a decoy tag does not hide a real one"},
    {"<style>x{}</style><meta http-equiv=refresh", "<style>x{}</style><meta http-equiv=refresh",
     "a tag the input cuts is dropped by the browser"},
    {"text <meta http-equiv=refresh content=0> more <", "text <meta data-equiv=refresh content=0> more <",
     "text around"},
};

// quietNavigation changes the whole text in place, while QuietHTML takes it in pieces. Both must
// give the expected text.
TEST(HTMLText, NavigationWithoutAClickIsQuieted)
{
    for (const auto& c : kNavigation) {
        SCOPED_TRACE(c.why);
        std::string text = c.in;
        HTMLText::quietNavigation(text);
        EXPECT_EQ(text, c.out);
        // Every way of cutting the text into two pieces gives the same.
        for (std::size_t cut = 0; cut <= std::strlen(c.in); ++cut) {
            QuietHTML quiet;
            std::string out;
            quiet.put(std::string_view(c.in, cut), out);
            // c.in + cut is the rest of the C string, which is empty when cut is its full length.
            quiet.put(std::string_view(c.in + cut), out);
            // Text that put held back, such as the cut-off tag at the end, must still be in out
            // once finish returns.
            quiet.finish(out);
            EXPECT_EQ(out, c.out) << "cut at " << cut;
        }
    }
}

TEST(HTMLText, ATagTooLongToReadLosesItsName)
{
    // A quoted value of kLongestTag bytes makes the tag longer than can be read. The check below
    // shows it loses only the first letter of its name.
    const std::string tag = "<meta content=\"" + std::string(HTMLText::kLongestTag, 'x') + "\" http-equiv=refresh>";
    std::string text = tag;
    HTMLText::quietNavigation(text);
    EXPECT_EQ(text, "<xeta" + tag.substr(5));
    // In pieces the same, and the text around it passes whole.
    QuietHTML quiet;
    std::string out;
    const std::string input = "before " + tag + " after";
    // Pieces of 1000 bytes, so the long tag spans many calls to put.
    for (std::size_t at = 0; at < input.size(); at += 1000)
        quiet.put(std::string_view(input).substr(at, 1000), out);
    quiet.finish(out);
    EXPECT_EQ(out, "before <xeta" + tag.substr(5) + " after");
}

} // namespace
