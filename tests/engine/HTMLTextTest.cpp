// Text put into the pages of messages.
#include "HTMLText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
        EXPECT_EQ(HTMLText::escape(before + "<" + std::string(33 - offset % 33, 'y') + ">&"),
                  before + "&lt;" + std::string(33 - offset % 33, 'y') + "&gt;&amp;");
        EXPECT_EQ(HTMLText::escape(before + "\""), before + "&quot;");
    }
}

} // namespace
