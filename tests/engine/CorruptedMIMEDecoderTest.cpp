// Damaged and plain mails: the plain-text test, parts found by their header lines, encoded blocks,
// the "MIME Attachments" folder and its page.
#include "CorruptedMIMEDecoder.h"
#include "MIMEPage.h"
#include "Decoder.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "VekError.h"
#include "Vekrewindstreambuf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

TEST(CorruptedMIMEDecoderTest, PlainTextIsABlockOfShortSevenBitLines)
{
    // The plain-text test looks only at the lines before the first empty line: each must be at
    // most 998 characters, with no zero byte and no byte above 127; the 998 and 999 rows fix that
    // bound exactly.
    const struct {
        std::string text;
        bool plain;
        const char* why;
    } kCases[] = {
        {"Hello\nworld\n", true, "7-bit lines to the end"},
        {"no line end at the end", true, "the end of the input ends the block"},
        {"Hello\r\n\r\ncaf\xe9\n", true, "only the lines before the first empty line count"},
        {"Hello\rcaf\xe9\r", false, "CR alone ends a line"},
        {"From: someone\ncaf\xe9 au lait\n\nbody\n", false, "a byte above 127"},
        {std::string("nul\0byte\n", 9), false, "a zero byte"},
        {std::string(998, 'x') + "\n", true, "998 characters"},
        {"short\n" + std::string(999, 'x') + "\n\n", false, "999 characters"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        test::DribbleBuf source(c.text);
        Vek::rewindstreambuf input(&source);
        EXPECT_EQ(CorruptedMIMEDecoder::test(input), c.plain);
        // A test starts by rewinding, so that it answers the same again.
        EXPECT_EQ(CorruptedMIMEDecoder::test(input), c.plain);
    }
}

// Records each reported file as path|type, with |open added when the file should be opened, and
// answers with a renamed path when renames maps one.
class Reports : public Coder::Interface {
public:
    // Remembers the folder so fileDecoded can find the page; the report itself goes through
    // fileDecoded.
    std::string fileDecodedIn(const Vek::OutputFolder& folder, const std::string& path, const std::string& type,
                              bool open) override
    {
        folder_ = folder.path();
        return fileDecoded(path, type, open);
    }
    std::string fileDecoded(const std::string& path, const std::string& type, bool open) override
    {
        files.push_back(path + "|" + type + (open ? "|open" : ""));
        // A page may go right after its report: what it held is kept here.
        if (path == "index.htm") {
            std::ifstream in(folder_ + "/" + path, std::ios::binary);
            page.assign(std::istreambuf_iterator<char>(in), {});
        }
        // Names not in renames are returned unchanged.
        const auto renamed = renames.find(path);
        return renamed == renames.end() ? path : renamed->second;
    }
    std::vector<std::string> files;
    std::map<std::string, std::string> renames;
    std::string page;

private:
    // Where the file reported last was written.
    std::string folder_;
};

class DamagedMail : public test::TestDirectory {
protected:
    // Runs the detector with the fancyMIME flag on 50-byte windows; whichever decoder it picks
    // writes into the current directory.
    void decode(const std::string& text, bool fancy)
    {
        Decoder parent(std::string{});
        parent.interface = &reports_;
        parent.context.fancyMIME = fancy;
        test::DribbleBuf input(text, 50);
        Decoder detector(parent, &input, 0);
        detector.decode();
    }

    // Paths relative to the test directory, files and folders alike, without a trailing slash.
    static std::set<std::string> written()
    {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator("."))
            names.insert(entry.path().lexically_relative(".").string());
        return names;
    }

    Reports reports_;
};

const std::string kFolder = "MIME Attachments";
const std::string kPage = kFolder + "/index.htm";

TEST_F(DamagedMail, PartsAreFoundByTheirHeaderLines)
{
    const std::string mail = read(VELBRIN_FIXTURES "/corpus/case-028-mail-damaged-mime/broken.eml");
    ASSERT_FALSE(mail.empty());

    // Without fancyMIME every part becomes a file in the folder, the text part under the name
    // "plain text", reported in the order found and each to be opened.
    decode(mail, false);
    EXPECT_EQ(written(), (std::set<std::string>{kFolder, kFolder + "/a.gif", kFolder + "/plain text"}));
    EXPECT_EQ(read(kFolder + "/a.gif").substr(0, 6), "GIF89a");
    EXPECT_EQ(fs::file_size(kFolder + "/a.gif"), 161u);
    EXPECT_EQ(read(kFolder + "/plain text"), "The picture is attached.\n");
    EXPECT_EQ(reports_.files, (std::vector<std::string>{"plain text|text/plain|open", "a.gif|image/gif|open"}));

    // The folder is removed between the runs so written() shows only the second run's output.
    fs::remove_all(kFolder);
    reports_.files.clear();
    decode(mail, true);
    // With fancyMIME the text goes into the page instead of a file; the image is reported without
    // open, and the page last, to be opened.
    EXPECT_EQ(written(), (std::set<std::string>{kFolder, kFolder + "/a.gif", kPage}));
    EXPECT_EQ(reports_.files, (std::vector<std::string>{"a.gif|image/gif",
                                                        std::string("index.htm|") + MIMEPage::kContentType + "|open"}));
    // The page lists the header fields under lower-cased names, escapes angle brackets, keeps the
    // text in PRE and links the image.
    EXPECT_EQ(read(kPage), "<HTML>\r\n<HEAD>\r\n  " + MIMEPage::policyElement() + "\r\n  <TITLE>MIME Attachments</TITLE>\r\n</HEAD>\r\n<BODY>\r\n"
                           "<B>received: </B>from mx.example.org by mail.example.net; Thu, 6 Jun 2024 09:00:00 "
                           "+0000<BR>\r\n"
                           "<B>from: </B>Frank &lt;frank@example.org&gt;<BR>\r\n"
                           "<B>date: </B>Thu, 6 Jun 2024 09:00:00 +0000<BR>\r\n"
                           "<B>subject: </B>logo<BR>\r\n"
                           "<B>message-id: </B>&lt;dmg-1@example.org&gt;<BR>\r\n"
                           "<PRE>The picture is attached.\n</PRE>"
                           "<BR><HR><A HREF=\"a.gif\" TARGET=new><IMG SRC=\"a.gif\" ALIGN=botton>\r\n"
                           "<BR>a.gif</A> <BR>\r\n"
                           "</BODY>\r\n</HTML>\r\n");
}

TEST_F(DamagedMail, PartBodiesGoThroughTheirTransferEncodingAndRichText)
{
    // Quoted-printable with a soft line break, rich text, a part named only by its description, a
    // nested multipart with an applefile part, and a last part with no closing delimiter.
    decode("--a\nContent-Type: application/octet-stream; name=\"q.bin\"\n"
           "Content-Transfer-Encoding: Quoted-Printable\n\ncaf=C3=A9=\n!\n"
           "--a\nContent-Description: notes\nContent-Type: text/richtext\n\n<bold>hi</bold>\n"
           "--a\nContent-Type: application/x-thing\nContent-Description: described\n\n\n\n  body\n"
           "--a\nContent-Type: multipart/alternative; boundary=b\n\n"
           "--b\nContent-Type: application/applefile\n\nAAUWAAACAAA=\n"
           "--b\n\nthe last part runs to the end",
           false);
    // The applefile part leaves no file of its own.
    EXPECT_EQ(written(), (std::set<std::string>{kFolder, kFolder + "/q.bin", kFolder + "/notes", kFolder + "/described",
                                                kFolder + "/plain text"}));
    EXPECT_EQ(read(kFolder + "/q.bin"), "caf\xC3\xA9!");
    // Rich text is turned into HTML, which is why this part is reported as text/html.
    EXPECT_EQ(read(kFolder + "/notes"), "<HTML><BODY><b>hi</b></BODY></HTML>");
    // The described part loses its leading blank lines, its indent and its final newline.
    EXPECT_EQ(read(kFolder + "/described"), "body");
    EXPECT_EQ(read(kFolder + "/plain text"), "the last part runs to the end");
    // The notes part is the second reported file.
    EXPECT_EQ(reports_.files[1], "notes|text/html|open");
}

TEST_F(DamagedMail, ADelimiterBeforeAnEmptyLineStartsATextPart)
{
    const std::string mail = "Hello,\n\n--xyz\n\nthe text of a part\nwithout header\n--xyz--\n";
    decode(mail, false);
    // The newline before the closing delimiter is not part of the text, so it ends at "without
    // header".
    EXPECT_EQ(read(kFolder + "/plain text"), "the text of a part\nwithout header");

    fs::remove_all(kFolder);
    decode(mail, true);
    // In fancy mode the same text is shown in the page, the only file written.
    EXPECT_EQ(written(), (std::set<std::string>{kFolder, kPage}));
    EXPECT_NE(read(kPage).find("<PRE>the text of a part\nwithout header</PRE></BODY>"), std::string::npos);
}

TEST_F(DamagedMail, EncodedBlocksInPlainMailText)
{
    // From, To and Subject would make it a MIME message for the detector: the decoder is run itself.
    {
        Decoder parent(std::string{});
        parent.interface = &reports_;
        parent.context.fancyMIME = true;
        test::DribbleBuf input("From: a@example.org\nTo: b@example.org\nDate: today\nSubject: the file\n\n"
                               "Here it is:\n\nbegin 644 hello.txt\n,:&5L;&\\@=V]R;&0*\n`\nend\n\nBye\n",
                               50);
        CorruptedMIMEDecoder decoder(parent, &input, 0);
        decoder.decode();
    }
    // The page held no text: it goes without a report, so nobody is told of a file that is not there.
    EXPECT_EQ(written(), (std::set<std::string>{kFolder, kFolder + "/hello.txt"}));
    EXPECT_EQ(read(kFolder + "/hello.txt"), "hello world\n");
    // A UU block carries no content type, so the type field is empty.
    EXPECT_EQ(reports_.files, (std::vector<std::string>{"hello.txt||open"}));

    // With a text part the page stays, and shows the fields and the file.
    fs::remove_all(kFolder);
    reports_.files.clear();
    {
        Decoder parent(std::string{});
        parent.interface = &reports_;
        parent.context.fancyMIME = true;
        test::DribbleBuf input("From: a@example.org\nTo: b@example.org\nDate: today\nSubject: the file\n\n"
                               "Here it is:\n\nbegin 644 hello.txt\n,:&5L;&\\@=V]R;&0*\n`\nend\n\n"
                               "--b\nContent-Type: text/plain\n\nBye\n",
                               50);
        CorruptedMIMEDecoder decoder(parent, &input, 0);
        decoder.decode();
    }
    // The file is reported as it is found; the page, now holding text, comes last.
    EXPECT_EQ(reports_.files, (std::vector<std::string>{"hello.txt||open",
                                                        std::string("index.htm|") + MIMEPage::kContentType + "|open"}));
    for (const char* shown :
         {"<B>from: </B>a@example.org<BR>", "<B>to: </B>b@example.org<BR>", "<B>date: </B>today<BR>",
          "<B>subject: </B>the file<BR>", "Attached file: <A HREF=\"hello.txt\" TARGET=new>hello.txt</A>"})
        EXPECT_NE(reports_.page.find(shown), std::string::npos) << shown << "\n" << reports_.page;

    // A numbered subject marks a segment: it is stored, in the output directory where the other
    // parts will meet it, until its post is complete.
    fs::remove_all(kFolder);
    decode("Subject: hello.txt (1/2)\n\nbegin 644 hello.txt\n,:&5L;&\\@=V]R;&0*\n", false);
    // The block, which has no end line, is kept as part 1 and no MIME folder is made.
    EXPECT_TRUE(fs::exists("hello.txt.parts/part 1"));
    EXPECT_FALSE(fs::exists(kFolder));

    // A counter that numbers no segment (the "[00/10]" of a set's index file) reads the block as
    // under any subject.
    fs::remove_all("hello.txt.parts");
    decode("Subject: [00/10] - hello.txt\n\nbegin 644 hello.txt\n,:&5L;&\\@=V]R;&0*\n`\nend\n", false);
    EXPECT_EQ(read(kFolder + "/hello.txt"), "hello world\n");
    EXPECT_FALSE(fs::exists("hello.txt.parts"));
}

TEST_F(DamagedMail, NothingFoundLeavesNoFolder)
{
    for (const bool fancy : {false, true}) {
        SCOPED_TRACE(fancy ? "fancy" : "plain");
        // Dashes, begin words, an empty Subject, a signature separator and a begin line without a
        // body give nothing to write in either mode.
        decode("Just a note\nwith --dashes-- and begin 644 words\n\nSubject:\n-- \nbegin 644 x.bin\nno body\n", fancy);
        EXPECT_TRUE(written().empty());
    }
}

TEST_F(DamagedMail, PageEntriesCannotInjectMarkupOrLeadOutside)
{
    // The page links to the names fileDecoded returns; these three point up the tree, to an
    // absolute path and to a scheme.
    reports_.renames = {
        {"photo.gif", "../../photo.gif"}, {"abs.bin", "/etc/abs.bin"}, {"scheme.bin", "javascript:alert(1)"}};
    decode("Subject: names\n\n"
           "--x\nContent-Type: image/gif; name=\"a&lt b'%.gif\"\n\nGIF\n"
           "--x\nContent-Type: image/gif; name=photo.gif\n\nGIF\n"
           "--x\nContent-Type: application/pdf; name=abs.bin\n\nPDF\n"
           "--x\nContent-Type: application/pdf; name=scheme.bin\n\nPDF\n"
           "--x\nContent-Type: text/plain\n\nwords\n"
           "--x--\n",
           true);
    const std::string& page = reports_.page;
    // The name is HTML-escaped in the text; in the links the space and the percent sign are also
    // percent-encoded, while the apostrophe stays.
    EXPECT_NE(page.find("<A HREF=\"a&amp;lt%20b'%25.gif\" TARGET=new><IMG SRC=\"a&amp;lt%20b'%25.gif\" ALIGN=botton>"
                        "\r\n<BR>a&amp;lt b'%.gif</A>"),
              std::string::npos)
        << page;
    // A leading ./ keeps the scheme-like name a relative link.
    EXPECT_NE(page.find("<A HREF=\"./javascript:alert(1)\" TARGET=new>javascript:alert(1)</A>"), std::string::npos)
        << page;
    // Entries whose returned name leaves the folder or is absolute are left off the page entirely,
    // original names included.
    EXPECT_EQ(page.find("photo.gif"), std::string::npos) << page;
    EXPECT_EQ(page.find("abs.bin"), std::string::npos) << page;
}

TEST_F(DamagedMail, AnErrorLeavesTheWorkingDirectoryAsItWas)
{
    // Saved so the test can check that an error escaping decode leaves the working directory
    // unchanged.
    const std::string here = currentDirectory();
    try {
        // A damaged UU line is skipped with a warning; a BinHex header cut short is an error.
        decode("Some text\n\nbegin 644 kept.bin\nM" + std::string(60, '!') + "\n`\nend\n\n"
               "(This file must be converted with BinHex 4.0)\n:!!!!!:\n",
               false);
        FAIL() << "no error";
    } catch (const Vek::InternalError& error) {
        // The cut BinHex header ends the input early, raised as prematureeoferror.
        EXPECT_EQ(error.key(), "prematureeoferror");
    }
    EXPECT_EQ(currentDirectory(), here);
    // What was written stays.
    EXPECT_TRUE(fs::exists(kFolder + "/kept.bin"));
}

} // namespace
