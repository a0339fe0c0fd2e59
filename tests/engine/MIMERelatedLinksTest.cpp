// The links of a related message's HTML pointed at its parts' files, within the mail's budget.
#include "MIMEEntity.h"
#include "MIMEPage.h"
#include "MIMERelatedLinks.h"
#include "TestDirectory.h"
#include "VekOutputFolder.h"

#include <gtest/gtest.h>

namespace {

class MIMERelatedLinksTest : public test::TestDirectory {
protected:
    static MIMEEntity part(const std::string& field, const std::string& value)
    {
        MIMEEntity entity;
        entity.headers[field] = value;
        return entity;
    }
};

TEST_F(MIMERelatedLinksTest, TheBudgetOfAMailBoundsTheRewritingOfAllItsDocuments)
{
    const std::string html = "<img src=\"cid:p\">";
    write("a.html", html);
    write("b.html", html);
    write("c.html", html);
    // Enough for one pass over one document; the mail's other related multiparts share it.
    std::uint64_t budget = html.size() + 4096;
    MIMERelatedLinks links(budget);
    links.add(part("content-id", " <p> "), "p.gif");
    links.apply(*Vek::OutputFolder::current(), {"a.html", "b.html"}, "", "");
    EXPECT_EQ(read("a.html"), MIMEPage::policyElement() + "\r\n<img src=\"p.gif\">");
    EXPECT_EQ(read("b.html"), html);

    MIMERelatedLinks nested(links.budget());
    nested.add(part("content-id", "<p>"), "p.gif");
    nested.apply(*Vek::OutputFolder::current(), {"c.html"}, "", "");
    EXPECT_EQ(read("c.html"), html);
}

TEST_F(MIMERelatedLinksTest, OnlyWebLocationsAndIdsAreLinkedAndTheRootIsProtectedUnchanged)
{
    write("root.html", "<img src=\"http://x.org/a.png\"><img src=\"file:///etc/b.png\">");
    write("other.html", "nothing to link");
    std::uint64_t budget = MIMERelatedLinks::kBudget;
    MIMERelatedLinks links(budget);
    links.add(part("content-location", "http://x.org/a.png"), "sub/a.png");
    links.add(part("content-location", "file:///etc/b.png"), "b.png");
    links.apply(*Vek::OutputFolder::current(), {"root.html", "other.html"}, "", "other.html");
    EXPECT_EQ(read("root.html"),
              MIMEPage::policyElement() + "\r\n<img src=\"sub/a.png\"><img src=\"file:///etc/b.png\">");
    // The root document is the mail's HTML that the page opens: safe to open though no link changed.
    EXPECT_EQ(read("other.html"), MIMEPage::policyElement() + "\r\nnothing to link");
}

} // namespace
