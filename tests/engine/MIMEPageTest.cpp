// The web page of a message with fancy MIME: folder, head, text, pictures and attachments.
#include "Decoder.h"
#include "MIMEPage.h"
#include "TestDirectory.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class Pages : public test::TestDirectory {
protected:
    void decode(const std::string& text, bool cleanup = false)
    {
        Decoder parent(std::string{});
        parent.fancyMIME = true;
        parent.cleanupMIME = cleanup;
        test::DribbleBuf input(text, 64);
        Decoder detector(parent, &input, 0);
        detector.decode();
    }
};

std::string message(const std::string& subject, const std::string& rest)
{
    return "From: a@example.org\r\nTo: b@example.org\r\n" + (subject.empty() ? "" : "Subject: " + subject + "\r\n") +
           "MIME-Version: 1.0\r\n" + rest;
}

TEST_F(Pages, AMessageBecomesAFolderWithItsPage)
{
    decode(message("Hello & <you>",
                   "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                   "--b\r\nContent-Type: text/plain\r\n\r\nSee <the> files.\r\n"
                   "--b\r\nContent-Type: application/octet-stream; name=photo.JPG\r\n\r\njpeg\r\n"
                   "--b\r\nContent-Type: application/pdf; name=\"my report.pdf\"\r\n\r\npdf\r\n--b--\r\n"));
    const std::string folder = "Hello & -you-";
    ASSERT_TRUE(fs::exists(folder + "/photo.JPG"));
    ASSERT_TRUE(fs::exists(folder + "/my report.pdf"));
    const std::string page = read(folder + "/index.htm");
    EXPECT_EQ(page.rfind("<HTML>\r\n<HEAD>\r\n  <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\r\n  " +
                             MIMEPage::policyElement() +
                         "\r\n  <TITLE>Hello &amp; &lt;you&gt;</TITLE>\r\n</HEAD>\r\n<BODY>\r\n"
                         "<B>from: </B>a@example.org<BR>\r\n<B>subject: </B>Hello &amp; &lt;you&gt;<BR>\r\n"
                         "<B>to: </B>b@example.org<BR>\r\n<BR>\r\n",
                         0),
              0u)
        << page;
    // A mail's text is text, never markup of the page.
    EXPECT_NE(page.find("<PRE>\r\nSee &lt;the&gt; files.\r\n</PRE>\r\n"), std::string::npos) << page;
    EXPECT_NE(page.find("<BR><HR><A HREF=\"photo.JPG\" TARGET=new><IMG SRC=\"photo.JPG\" ALIGN=botton><BR>photo.JPG</A> "
                        "<BR>\r\n"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<BR><HR>Attached file: <A HREF=\"my%20report.pdf\" TARGET=new>my report.pdf</A> (Click to "
                        "open)<BR>\r\n"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.substr(page.size() - 18), "</BODY>\r\n</HTML>\r\n");
}

TEST_F(Pages, TwoMessagesGiveTwoPagesAndTheFirstTextStopsBeforeTheSecond)
{
    decode(message("", "Content-Type: text/plain\r\n\r\nfirst text\r\n") +
           message("second", "Content-Type: text/plain\r\n\r\nsecond text\r\n"));
    const std::string first = read("No Subject/index.htm");
    EXPECT_NE(first.find("<PRE>\r\nfirst text\r\n</PRE>"), std::string::npos) << first;
    EXPECT_EQ(first.find("From: a"), std::string::npos) << first;
    EXPECT_NE(read("second/index.htm").find("second text"), std::string::npos);
}

TEST_F(Pages, CleanupRemovesAPageWithNoBody)
{
    decode(message("empty", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b--\r\n"), true);
    EXPECT_FALSE(fs::exists("empty"));
    decode(message("kept", "Content-Type: text/plain\r\n\r\ntext\r\n"), true);
    EXPECT_TRUE(fs::exists("kept/index.htm"));
}

TEST_F(Pages, RelatedPartsAreLinkedToTheirFiles)
{
    decode(message("news", "Content-Type: multipart/related; boundary=r\r\n\r\n"
                           "--r\r\nContent-Type: text/html; name=body.html\r\n\r\n"
                           "<img src=\"http://example.org/img/logo.png\"><img src=\"cid:pic@x\">\r\n"
                           "--r\r\nContent-Type: image/png\r\nContent-Location: http://example.org/img/logo.png\r\n\r\npng\r\n"
                           "--r\r\nContent-Type: image/gif; name=pic.gif\r\nContent-ID: <pic@x>\r\n\r\ngif\r\n--r--\r\n"));
    // The mail's own document gets the policy of the pages at its head.
    EXPECT_EQ(read("news/body.html"), MIMEPage::policyElement() + "\r\n<img src=\"logo.png\"><img src=\"pic.gif\">");
    const std::string page = read("news/index.htm");
    EXPECT_NE(page.find("Attached file: <A HREF=\"body.html\""), std::string::npos) << page;
    EXPECT_EQ(page.find("logo.png"), std::string::npos) << page;
}

TEST_F(Pages, EveryOccurrenceOfALocationIsLinked)
{
    decode(message("many", "Content-Type: multipart/related; boundary=r\r\n\r\n"
                           "--r\r\nContent-Type: text/html; name=body.html\r\n\r\n"
                           "cid:acid:a <img src=\"cid:a\"> cid:a\r\n"
                           "--r\r\nContent-Type: image/gif; name=a.gif\r\nContent-ID: <a>\r\n\r\ngif\r\n--r--\r\n"));
    EXPECT_EQ(read("many/body.html"), MIMEPage::policyElement() + "\r\na.gifa.gif <img src=\"a.gif\"> a.gif");
}

TEST_F(Pages, APlainMailKeepsItsTextAndItsEncodedFiles)
{
    decode(message("scan", "\r\nHere it is:\r\nbegin 644 hello.txt\r\n,:&5L;&\\@=V]R;&0*\r\n`\r\nend\r\nBye\r\n"));
    EXPECT_EQ(read("scan/hello.txt"), "hello world\n");
    const std::string page = read("scan/index.htm");
    EXPECT_NE(page.find("<PRE>\r\nHere it is:\r\n"), std::string::npos) << page;
    EXPECT_NE(page.find("Attached file: <A HREF=\"hello.txt\""), std::string::npos) << page;
}

TEST_F(Pages, TheRedirectPageDeclaresItsEncodingToo)
{
    // Its text comes from the catalogue, in UTF-8 (the French one has accents).
    MIMEPage page(".", "title", {}, false);
    page.redirect("body.html");
    EXPECT_EQ(read("index.htm").rfind("<HTML>\r\n<HEAD>\r\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                                      "charset=UTF-8\">\r\n" + MIMEPage::policyElement() + "\r\n<TITLE>HTML REDIRECT</TITLE>\r\n",
                                      0),
              0u);
}

} // namespace
