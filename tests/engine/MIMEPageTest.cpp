// The web page of a message with fancy MIME: folder, head, text, pictures and attachments.
#include "Decoder.h"
#include "MIMEPage.h"
#include "TestDirectory.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The tests find what the decoder wrote through relative paths such as "Hello & -you-/index.htm".
// They read it back with the fixture's read() and with fs::exists.
class Pages : public test::TestDirectory {
protected:
    // Decodes text as a whole input, with fancy MIME on, through a Decoder that detects the format
    // itself. cleanup sets cleanupMIME, which the cleanup test expects to remove a folder whose
    // mail has no body.
    void decode(const std::string& text, bool cleanup = false)
    {
        // The parent only carries the context settings; the child Decoder below is the one given
        // the input.
        Decoder parent(std::string{});
        parent.context.fancyMIME = true;
        parent.context.cleanupMIME = cleanup;
        test::DribbleBuf input(text, 64);
        Decoder detector(parent, &input, 0);
        // Nothing here names MIME: the detector has to recognise the mail from its bytes.
        detector.decode();
    }
};

// Builds one mail from fixed From and To lines. An empty subject leaves out the Subject line
// altogether, and the page then goes into a folder named "No Subject". rest must bring its own
// blank line before the body.
std::string message(const std::string& subject, const std::string& rest)
{
    return "From: a@example.org\r\nTo: b@example.org\r\n" + (subject.empty() ? "" : "Subject: " + subject + "\r\n") +
           "MIME-Version: 1.0\r\n" + rest;
}

TEST_F(Pages, AMessageBecomesAFolderWithItsPage)
{
    // Three parts: a text shown in the page, a picture, and a PDF whose quoted name holds a space.
    decode(message("Hello & <you>",
                   "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                   "--b\r\nContent-Type: text/plain\r\n\r\nSee <the> files.\r\n"
                   "--b\r\nContent-Type: application/octet-stream; name=photo.JPG\r\n\r\njpeg\r\n"
                   "--b\r\nContent-Type: application/pdf; name=\"my report.pdf\"\r\n\r\npdf\r\n--b--\r\n"));
    // The folder is named from the subject, with < and > each turned into - while & stays. So
    // "Hello & <you>" becomes "Hello & -you-".
    const std::string folder = "Hello & -you-";
    ASSERT_TRUE(fs::exists(folder + "/photo.JPG"));
    ASSERT_TRUE(fs::exists(folder + "/my report.pdf"));
    const std::string page = read(folder + "/index.htm");
    // rfind from position 0 can only match at index 0, so this checks that the page starts with
    // exactly this head. The subject is HTML-escaped in both the title and the header list. The
    // fields appear as from, subject, to, not in the mail's order From, To, Subject.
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
    // A part named photo.JPG is shown as an image inside a link to its file, even though its type
    // is application/octet-stream.
    EXPECT_NE(page.find("<BR><HR><A HREF=\"photo.JPG\" TARGET=new><IMG SRC=\"photo.JPG\" ALIGN=botton><BR>photo.JPG</A> "
                        "<BR>\r\n"),
              std::string::npos)
        << page;
    // The space in "my report.pdf" becomes %20 in the HREF but stays as it is in the link text.
    EXPECT_NE(page.find("<BR><HR>Attached file: <A HREF=\"my%20report.pdf\" TARGET=new>my report.pdf</A> (Click to "
                        "open)<BR>\r\n"),
              std::string::npos)
        << page;
    // 18 is the length of "</BODY>\r\n</HTML>\r\n", so the page must end with exactly these
    // closing tags.
    EXPECT_EQ(page.substr(page.size() - 18), "</BODY>\r\n</HTML>\r\n");
}

TEST_F(Pages, TwoMessagesGiveTwoPagesAndTheFirstTextStopsBeforeTheSecond)
{
    // Two mails back to back in one input; the first has no Subject line.
    decode(message("", "Content-Type: text/plain\r\n\r\nfirst text\r\n") +
           message("second", "Content-Type: text/plain\r\n\r\nsecond text\r\n"));
    const std::string first = read("No Subject/index.htm");
    EXPECT_NE(first.find("<PRE>\r\nfirst text\r\n</PRE>"), std::string::npos) << first;
    // The page writes its header as "<B>from: </B>", so finding "From: a" here would mean the
    // second mail's header leaked into the first page's text.
    EXPECT_EQ(first.find("From: a"), std::string::npos) << first;
    EXPECT_NE(read("second/index.htm").find("second text"), std::string::npos);
}

TEST_F(Pages, CleanupRemovesAPageWithNoBody)
{
    // A multipart with only its closing boundary has no body, so with cleanup on no folder is left
    // at all.
    decode(message("empty", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b--\r\n"), true);
    EXPECT_FALSE(fs::exists("empty"));
    // The same cleanup setting keeps a folder whose mail has a text.
    decode(message("kept", "Content-Type: text/plain\r\n\r\ntext\r\n"), true);
    EXPECT_TRUE(fs::exists("kept/index.htm"));
}

TEST_F(Pages, RelatedPartsAreLinkedToTheirFiles)
{
    // The HTML refers to one picture by its Content-Location URL and to the other by cid:. Each is
    // expected to be rewritten to the file its part was saved as.
    decode(message("news", "Content-Type: multipart/related; boundary=r\r\n\r\n"
                           "--r\r\nContent-Type: text/html; name=body.html\r\n\r\n"
                           "<img src=\"http://example.org/img/logo.png\"><img src=\"cid:pic@x\">\r\n"
                           "--r\r\nContent-Type: image/png\r\nContent-Location: http://example.org/img/logo.png\r\n\r\npng\r\n"
                           "--r\r\nContent-Type: image/gif; name=pic.gif\r\nContent-ID: <pic@x>\r\n\r\ngif\r\n--r--\r\n"));
    // The mail's own document gets the policy of the pages at its head.
    EXPECT_EQ(read("news/body.html"), MIMEPage::policyElement() + "\r\n<img src=\"logo.png\"><img src=\"pic.gif\">");
    const std::string page = read("news/index.htm");
    EXPECT_NE(page.find("Attached file: <A HREF=\"body.html\""), std::string::npos) << page;
    // The picture the document uses is not listed on the page, while the HTML document itself is
    // listed as an attachment.
    EXPECT_EQ(page.find("logo.png"), std::string::npos) << page;
}

TEST_F(Pages, HTMLFromTheMailNeverLeavesThePageByItself)
{
    // away holds three tags that make a browser load or leave for another address. quiet is the
    // same text with http-equiv, HREF and rel renamed to data-equiv, xref and xel, which is what
    // the decoder is expected to write.
    const std::string away = "<meta http-equiv=\"refresh\" content=\"0;url=http://127.0.0.1:9/\">"
                             "<BASE HREF='http://127.0.0.1:9/'><link rel=prefetch href=http://127.0.0.1:9/>";
    const std::string quiet = "<meta data-equiv=\"refresh\" content=\"0;url=http://127.0.0.1:9/\">"
                              "<BASE xref='http://127.0.0.1:9/'><link xel=prefetch href=http://127.0.0.1:9/>";
    // Shown in the page: as a whole part, and as the text of a single-part mail, line by line.
    decode(message("shown", "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                            "--b\r\nContent-Type: text/html\r\n\r\n" +
                                away + "\r\n--b--\r\n"));
    EXPECT_NE(read("shown/index.htm").find(quiet), std::string::npos) << read("shown/index.htm");
    // The meta tag is spread over three lines of the mail, so the renaming has to work across the
    // line breaks of a single-part text.
    decode(message("single", "Content-Type: text/html\r\n\r\n<meta\r\nhttp-equiv=refresh\r\ncontent=0>\r\n"));
    EXPECT_NE(read("single/index.htm").find("<meta\r\ndata-equiv=refresh\r\ncontent=0>"), std::string::npos)
        << read("single/index.htm");
    // The root document of a related mail, and its other HTML whose links were rewritten; with
    // and without fancy MIME (then the page only forwards to the root).
    for (const bool fancy : {true, false}) {
        SCOPED_TRACE(fancy);
        // Built by hand rather than through decode() so fancyMIME can be switched off for the
        // second pass.
        Decoder parent(std::string{});
        parent.context.fancyMIME = fancy;
        test::DribbleBuf input(
            message(fancy ? "rel" : "forwarded",
                    "Content-Type: multipart/related; boundary=r\r\n\r\n"
                    "--r\r\nContent-Type: text/html; name=root.html\r\n\r\n<!DOCTYPE html>" +
                        away +
                        "\r\n"
                        "--r\r\nContent-Type: text/html; name=more.html\r\n\r\n<img src=\"cid:p\">" +
                        away +
                        "\r\n"
                        "--r\r\nContent-Type: image/gif; name=p.gif\r\nContent-ID: <p>\r\n\r\ngif\r\n--r--\r\n"),
            64);
        Decoder detector(parent, &input, 0);
        detector.decode();
        const std::string folder = fancy ? "rel" : "forwarded";
        // After a doctype, the policy element goes after it rather than before it. more.html has
        // no doctype, so the policy comes first, and its cid: link points to the part's file
        // p.gif.
        EXPECT_EQ(read(folder + "/root.html"), "<!DOCTYPE html>" + MIMEPage::policyElement() + "\r\n" + quiet);
        EXPECT_EQ(read(folder + "/more.html"), MIMEPage::policyElement() + "\r\n<img src=\"p.gif\">" + quiet);
        // No temporary file may be left in the mail's folder after decoding.
        EXPECT_EQ(fs::exists(folder + "/.velbrin-page.tmp"), false);
    }
}

TEST_F(Pages, ADocumentOfAnySizeGetsThePolicy)
{
    // Beyond the size up to which links are rewritten in memory; the tag at the end is quieted too.
    const std::string tail = "<meta http-equiv=refresh content=\"0;url=http://x/\">";
    {
        // Each line is 1023 x characters plus a newline, 1024 bytes.
        std::ofstream out("big.html", std::ios::binary);
        const std::string line(1023, 'x');
        // The loop runs while written is at most kLargestDocument, so the file ends up strictly
        // larger than kLargestDocument before the tail is added.
        for (std::uint64_t written = 0; written <= MIMEPage::kLargestDocument; written += 1024)
            out << line << '\n';
        out << tail;
    }
    const auto size = fs::file_size("big.html");
    MIMEPage::protectDocument(*Vek::OutputFolder::current(), "big.html");
    // The file must grow by exactly the policy element and its CRLF, so the rewrite neither
    // inserts nor drops anything else.
    EXPECT_EQ(fs::file_size("big.html"), size + MIMEPage::policyElement().size() + 2);
    std::ifstream in("big.html", std::ios::binary);
    // Three extra bytes: the CRLF after the policy element and the first x of the original text.
    std::string head(MIMEPage::policyElement().size() + 3, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, MIMEPage::policyElement() + "\r\nx");
    // The tail is the last thing written, so it is read back from exactly its length before the
    // end.
    in.seekg(-static_cast<std::streamoff>(tail.size()), std::ios::end);
    std::string end(tail.size(), '\0');
    in.read(end.data(), static_cast<std::streamsize>(end.size()));
    EXPECT_EQ(end, "<meta data-equiv=refresh content=\"0;url=http://x/\">");
}

TEST_F(Pages, EveryOccurrenceOfALocationIsLinked)
{
    // "cid:acid:a" puts two occurrences with nothing between them, so each must be replaced
    // without the first replacement hiding the second.
    decode(message("many", "Content-Type: multipart/related; boundary=r\r\n\r\n"
                           "--r\r\nContent-Type: text/html; name=body.html\r\n\r\n"
                           "cid:acid:a <img src=\"cid:a\"> cid:a\r\n"
                           "--r\r\nContent-Type: image/gif; name=a.gif\r\nContent-ID: <a>\r\n\r\ngif\r\n--r--\r\n"));
    EXPECT_EQ(read("many/body.html"), MIMEPage::policyElement() + "\r\na.gifa.gif <img src=\"a.gif\"> a.gif");
}

TEST_F(Pages, APlainMailKeepsItsTextAndItsEncodedFiles)
{
    // The rest starts with CRLF, so the body follows the headers directly, with no Content-Type.
    // Its text holds a begin 644 ... end block.
    decode(message("scan", "\r\nHere it is:\r\nbegin 644 hello.txt\r\n,:&5L;&\\@=V]R;&0*\r\n`\r\nend\r\nBye\r\n"));
    // The encoded block is saved as its own file, under the name from its begin line.
    EXPECT_EQ(read("scan/hello.txt"), "hello world\n");
    const std::string page = read("scan/index.htm");
    EXPECT_NE(page.find("<PRE>\r\nHere it is:\r\n"), std::string::npos) << page;
    // The saved block is linked from the page as an attached file, next to the text kept in the
    // PRE block.
    EXPECT_NE(page.find("Attached file: <A HREF=\"hello.txt\""), std::string::npos) << page;
}

TEST_F(Pages, TheRedirectPageDeclaresItsEncodingToo)
{
    // Its text comes from the catalogue, in UTF-8 (the French one has accents).
    MIMEPage page(Vek::OutputFolder::current(), ".", "title", {}, false);
    // Writes index.htm in the current folder as a page that forwards to body.html.
    page.redirect("body.html");
    // The charset META comes before the policy element and the title, as in the mail pages.
    EXPECT_EQ(read("index.htm").rfind("<HTML>\r\n<HEAD>\r\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                                      "charset=UTF-8\">\r\n" + MIMEPage::policyElement() + "\r\n<TITLE>HTML REDIRECT</TITLE>\r\n",
                                      0),
              0u);
}

} // namespace
