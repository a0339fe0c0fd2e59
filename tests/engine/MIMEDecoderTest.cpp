// MIME messages: naming, transfer encodings, nesting, several messages, and hostile depth.
#include "Decoder.h"
#include "MIMEDecoder.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

// Records each file the decoder reports as "path|type", in order, and returns the path unchanged;
// the bool is ignored.
class Reports : public Coder::Interface {
public:
    std::string fileDecoded(const std::string& path, const std::string& type, bool) override
    {
        files.push_back(path + "|" + type);
        return path;
    }
    std::vector<std::string> files;
};

class MIMEDecoding : public test::TestDirectory {
protected:
    void decode(const std::string& text, bool fancy = false)
    {
        // The parent carries the fancyMIME setting and the Reports interface, and the decoder that
        // reads the input is built from it.
        Decoder parent(std::string{});
        parent.context.fancyMIME = fancy;
        parent.interface = &reports_;
        // Reads of 50 bytes put header fields, delimiters and encoded lines across read
        // boundaries.
        test::DribbleBuf input(text, 50);
        Decoder detector(parent, &input, 0);
        detector.decode();
    }

    static std::set<std::string> written()
    {
        // Paths are taken relative to the working directory, so a file that fancy output puts in a
        // directory shows as "dir/name".
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator("."))
            if (entry.is_regular_file())
                names.insert(entry.path().lexically_relative(".").string());
        return names;
    }

    Reports reports_;
};

const char* const kHeader = "From: a@example.org\r\nTo: b@example.org\r\nSubject: test\r\nMIME-Version: 1.0\r\n";

TEST_F(MIMEDecoding, NamesComeFromTheHeadersOrTheType)
{
    decode(std::string(kHeader) +
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\npreamble\r\n"
           "--b\r\nContent-Type: application/octet-stream; name=\"same.bin\"\r\n"
           "Content-Transfer-Encoding: BASE64\r\n\r\nQUJD\r\n"
           "--b\r\nContent-Type: application/octet-stream; name=\"same.bin\"\r\n\r\nplain\r\n"
           "--b\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n"
           "--b\r\nContent-Type: image/x-png\r\nContent-Description: a chart\r\n\r\npng\r\n"
           "--b\r\nContent-Type: application/zip\r\nContent-Location: HTTP://example.org/dl/files.zip\r\n\r\nzip\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nbody text with a generated name is dropped\r\n"
           "--b\r\n\r\nno content type: plain text named Untitled\r\n"
           "--b\r\nContent-Type: text/plain; name=\"../../notes.txt\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
           "caf=C3=A9\nline two\r\n"
           "--b--\r\nepilogue\r\n");
    // In part order: a repeated name gets "-1" before its extension; a type with no name is named
    // from the type, as "pdf document"; a description names a part; so does the last segment of
    // Content-Location; a text/plain body with no name writes nothing; a part with no Content-Type
    // becomes Untitled; and the slashes of "../../notes.txt" become hyphens.
    EXPECT_EQ(written(), (std::set<std::string>{"same.bin", "same-1.bin", "pdf document", "a chart", "files.zip",
                                                 "Untitled", "..-..-notes.txt"}));
    // An upper-case BASE64 encoding is still decoded: "QUJD" gives the three bytes "ABC".
    EXPECT_EQ(read("same.bin"), "ABC");
    EXPECT_EQ(read("same-1.bin"), "plain");
    // A text file keeps the sender's line ends: those of the transport become LF.
    EXPECT_EQ(read("..-..-notes.txt"), "caf\xC3\xA9\nline two");
    // The dropped text part makes no report, so Untitled is at index 5, and its type is empty
    // because it has no Content-Type.
    EXPECT_EQ(reports_.files[0], "same.bin|application/octet-stream");
    EXPECT_EQ(reports_.files[5], "Untitled|");
}

TEST_F(MIMEDecoding, TextFilesKeepTheSendersBytes)
{
    // The line ends a transport made become LF below the transfer decoding: an escaped CR is the
    // sender's, and so are the bytes of Base64 and binary bodies.
    const struct {
        // In the quoted-printable case "=0D" keeps its CR, the blanks before a line end go, and
        // both soft breaks "=\r\n" and "=\n" join c, d and e. In the 7bit case a lone CR also
        // becomes LF.
        const char* encoding;
        const char* body;
        const char* file;
        const char* why;
    } kCases[] = {
        {"base64", "YQ0KYgo=", "a\r\nb\n", "Base64 as it is"},
        {"binary", "a\r\nb\rc", "a\r\nb\rc", "binary as it is"},
        {"7bit", "a\r\nb\rc\nd", "a\nb\nc\nd", "every transport line end"},
        {"quoted-printable", "a=0D\r\nb \t\r\nc=\r\nd=\ne", "a\r\nb\ncde", "an escaped CR, blanks and soft breaks"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // Removing t.txt first keeps each case writing t.txt rather than t-1.txt.
        fs::remove("t.txt");
        decode(std::string(kHeader) + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n" +
               "Content-Type: text/plain; name=\"t.txt\"\r\nContent-Transfer-Encoding: " + c.encoding + "\r\n\r\n" +
               c.body + "\r\n--b--\r\n");
        EXPECT_EQ(read("t.txt"), c.file);
    }
}

// A message/rfc822 part with its own multipart writes deep.dat beside after.bin, with no
// subdirectory, and the outer multipart resumes after the inner one closes.
TEST_F(MIMEDecoding, NestedMessagesAndMultipartsGoToTheSameDirectory)
{
    decode(std::string(kHeader) +
           "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
           "--outer\r\nContent-Type: message/rfc822\r\n\r\n"
           "From: c\r\nTo: d\r\nSubject: inner\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
           "--inner\r\nContent-Type: application/x-data; name=deep.dat\r\n\r\ndeep\r\n--inner--\r\n"
           "--outer\r\nContent-Type: application/octet-stream; name=\"after.bin\"\r\n\r\nafter\r\n--outer--\r\n");
    EXPECT_EQ(written(), (std::set<std::string>{"deep.dat", "after.bin"}));
    EXPECT_EQ(read("after.bin"), "after");
}

TEST_F(MIMEDecoding, EveryMessageOfAFileIsDecoded)
{
    // Two messages follow each other in one text. The plain text of the first writes nothing, and
    // the attachment of the second becomes two.bin.
    decode(std::string(kHeader) + "Content-Type: text/plain\r\n\r\nfirst message text\r\nmore text\r\n\r\n" + kHeader +
           "Content-Type: application/octet-stream; name=two.bin\r\n\r\nsecond\r\n");
    EXPECT_EQ(written(), std::set<std::string>{"two.bin"});
    // A single-part attachment ends where the next mail of the file begins, after an empty line,
    // also in Base64 (whose stray characters would otherwise take the next mail's header in).
    const std::string attachment = "Content-Type: application/octet-stream; name=%s\r\n"
                                   "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n\r\n";
    std::string folder;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        char part[256];
        // snprintf puts each name in place of the %s, and 256 bytes hold the pattern with these
        // short names.
        std::snprintf(part, sizeof part, attachment.c_str(), name);
        folder += std::string(kHeader) + part;
    }
    // Each message's "aGVsbG8=" must decode to "hello" alone, with nothing of the next mail's
    // header.
    decode(folder);
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        EXPECT_EQ(read(name), "hello") << name;
}

TEST_F(MIMEDecoding, PlainMailsGiveUpTheirEncodedBlocks)
{
    // This mail has no MIME-Version. It holds a uuencoded block, a yEnc block and a second mail
    // with another uuencoded block. In the uu line the first character ',' (44) minus 32 gives 12
    // bytes, "hello world\n". yEnc takes 42 from each byte, so 'K' (75) gives '!' (33).
    decode("From: a\r\nTo: b\r\nSubject: pictures\r\n\r\nSome text before.\r\n"
           "begin 644 hello.txt\r\n,:&5L;&\\@=V]R;&0*\r\n`\r\nend\r\n"
           "Text between.\r\n=ybegin line=128 size=3 name=y.bin\r\nKLM\r\n=yend size=3\r\nText after.\r\n"
           "From: c\r\nTo: d\r\nSubject: second\r\n\r\nbegin 644 two.txt\r\n,:&5L;&\\@=V]R;&0*\r\n`\r\nend\r\n");
    EXPECT_EQ(written(), (std::set<std::string>{"hello.txt", "y.bin", "two.txt"}));
    EXPECT_EQ(read("hello.txt"), "hello world\n");
    EXPECT_EQ(read("y.bin"), "!\"#");
}

TEST_F(MIMEDecoding, HostileDepthStopsWithAClearErrorAndKeepsWhatWasWritten)
{
    // The 3000 multiparts each open as the first part of the one before, each with a new boundary.
    // first.bin comes before the nesting begins.
    std::string mail = std::string(kHeader) + "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    mail += "--b0\r\nContent-Type: application/octet-stream; name=first.bin\r\n\r\nfirst\r\n";
    for (int i = 0; i < 3000; ++i)
        mail += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i + 1) +
                "\r\n\r\n";
    try {
        decode(mail);
        // Reaching this line means the nesting was decoded without an error.
        FAIL() << "no error";
    } catch (const Vek::InternalError& error) {
        EXPECT_EQ(error.key(), "mimenestingerror");
    }
    // first.bin, written before the depth ran out, keeps its content.
    EXPECT_EQ(read("first.bin"), "first");

    std::string messages;
    // 3000 message/rfc822 headers, each the body of the one before.
    for (int i = 0; i < 3000; ++i)
        messages += std::string(kHeader) + "Content-Type: message/rfc822\r\n\r\n";
    EXPECT_THROW(decode(messages), Vek::InternalError);
}

} // namespace

namespace {

TEST_F(MIMEDecoding, MacintoshPartsGoToTheirDecoders)
{
    // The fixture files are read from the directory given by VELBRIN_FIXTURES.
    const std::string folder = std::string(VELBRIN_FIXTURES) + "/corpus/";
    const std::string hqx = read(folder + "case-011-binhex-hfsutils-data/notes.hqx");
    const std::string single = read(folder + "case-015-applesingle/photo.as");
    std::string base64;
    {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Base64 encoding for the applefile part: v packs three bytes into 24 bits, which are read
        // as four 6-bit indices. Bytes past the end count as 0, and their characters become "=".
        // With 4 bytes, the group at i = 3 holds byte 3 only and ends in "==".
        for (std::size_t i = 0; i < single.size(); i += 3) {
            const auto byte = [&](std::size_t k) { return k < single.size() ? static_cast<unsigned char>(single[k]) : 0u; };
            const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
            base64 += kAlphabet[v >> 18 & 63];
            base64 += kAlphabet[v >> 12 & 63];
            base64 += i + 1 < single.size() ? kAlphabet[v >> 6 & 63] : '=';
            base64 += i + 2 < single.size() ? kAlphabet[v & 63] : '=';
            // The test is true at the last group of every 57 bytes (i = 54, 111, …), so a CR LF
            // follows every 76 characters.
            if (i % 57 == 54)
                base64 += "\r\n";
        }
    }
    // The same BinHex text comes once as a mac-binhex40 part and once inside a plain mail after
    // "See below.", so both paths must decode it.
    decode(std::string(kHeader) + "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
           "--m\r\nContent-Type: application/mac-binhex40; name=notes.hqx\r\n\r\n" + hqx +
           "\r\n--m\r\nContent-Type: application/applefile\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64 +
           "\r\n--m--\r\n" + "From: x\r\nTo: y\r\nSubject: plain\r\n\r\nSee below.\r\n" + hqx);
    // The files are named Notes and Photo.jpg, not as the MIME headers name them. The second copy
    // of Notes is named Notes-1.
    EXPECT_EQ(fs::file_size("Notes"), 699u);
    EXPECT_EQ(fs::file_size("Photo.jpg"), 1000u);
    EXPECT_EQ(fs::file_size("Notes-1"), 699u);
}

} // namespace

namespace {

// Mails from Python's email package, uuenview, and Thunderbird's and Outlook's header forms
// (tests/fixtures/mail/README.md): the names of their files, and their text on the page.
TEST_F(MIMEDecoding, MailAsRealClientsWriteIt)
{
    const std::string fixtures = std::string(VELBRIN_FIXTURES) + "/mail/";
    // A file's expected content: "" unchecked, "@name" the fixture file of that name.
    using Files = std::vector<std::pair<std::string, std::string>>;
    // With fancy set, files go into one directory with index.htm listed first, and page holds text
    // that index.htm must contain. The expected names are compared byte for byte.
    const struct {
        const char* mail;
        bool fancy;
        Files files;
        std::vector<std::string> page;
    } kCases[] = {
        {"python-attachments.eml", false,
         {{"\xC3\x9C" "bersicht 2024.pdf", ""},
          {"\xC3\x9C" "bersicht der Gesch\xC3\xA4" "ftsbereiche und Verantwortlichkeiten 2024 \xE2\x80\x93 Entwurf.pdf",
           "long name"},
          // A text attachment stays in its charset.
          {"notes-latin1.txt", "caf\xE9 cr\xE8me\r\n"}},
         {}},
        {"python-attachments.eml", true,
         {{"R\xC3\xA9union \xC3\xA0 14h \xE2\x80\x93 ordre du jour/index.htm", ""},
          {"R\xC3\xA9union \xC3\xA0 14h \xE2\x80\x93 ordre du jour/\xC3\x9C" "bersicht 2024.pdf", ""},
          {"R\xC3\xA9union \xC3\xA0 14h \xE2\x80\x93 ordre du jour/\xC3\x9C" "bersicht der Gesch\xC3\xA4"
           "ftsbereiche und Verantwortlichkeiten 2024 \xE2\x80\x93 Entwurf.pdf",
           ""},
          {"R\xC3\xA9union \xC3\xA0 14h \xE2\x80\x93 ordre du jour/notes-latin1.txt", ""}},
         {"charset=UTF-8", "<TITLE>R\xC3\xA9union \xC3\xA0 14h \xE2\x80\x93 ordre du jour</TITLE>",
          "<B>from: </B>M\xC3\xBCller, J\xC3\xBCrgen &lt;j@example.com&gt;<BR>", "Bonjour \xC3\xA0 tous,\r\n"}},
        {"thunderbird-names.eml", false,
         {{"2022-10-11_Yang-Proze\xC3\x9F" "auftrag_LG-Potsdam_4-S-7-22.pdf", "thunderbird 1"},
          {"2022-10-11_Yang-Proze\xC3\x9F" "auftrag_LG-Potsdam_4-S-7-22-1.pdf", "thunderbird 2"},
          {"12345678901234567890abcdefghij.txt", "long ascii name"}},
         {}},
        {"outlook-names.eml", false,
         {{"Gesch\xC3\xA4" "ftsbericht 2024 \xE2\x80\x93 Entwurf.docx", "q-encoded"},
          {"\xC3\x9C" "bersicht f\xC3\xBCr M\xC3\xA4rz.pdf", "b-encoded"},
          {"\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt", "koi8-r"}},
         {}},
        {"boundary-star.eml", false, {{"star.bin", "inside the star boundary"}}, {}},
        {"uuenview.eml", false, {{"data.bin", "@uu-data.bin"}, {"hello.txt", "@uu-hello.txt"}}, {}},
        {"uuenview-noname.eml", false, {{"data.bin", "@uu-data.bin"}, {"hello.txt", "@uu-hello.txt"}}, {}},
        {"latin1-subject.eml", true,
         {{"Gr\xC3\xB6\xC3\x9F" "en\xC3\xBC" "bersicht f\xC3\xBCr M\xC3\xA4rz/index.htm", ""}},
         {"<PRE>\r\nGr\xC3\xBC\xC3\x9F" "e &amp; &lt;Tsch\xC3\xBC\xC3\x9F&gt;\r\n</PRE>"}},
        {"japanese.eml", true,
         {{"japanese/index.htm", ""}},
         {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88"
          "\xE3\x81\xA7\xE3\x81\x99",
          "\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86"}},
        {"iso-2022-jp.eml", true,
         {{"\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B/index.htm", ""}},
         {"\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86 &amp; "
          "\xE3\x81\x95\xE3\x82\x88\xE3\x81\x86\xE3\x81\xAA\xE3\x82\x89"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.mail) + (c.fancy ? " (fancy)" : ""));
        // Emptying the directory before each case keeps names from an earlier mail from pushing
        // this one's names to "-1" names.
        for (const auto& entry : fs::directory_iterator("."))
            fs::remove_all(entry.path());
        decode(read(fixtures + c.mail), c.fancy);
        std::set<std::string> expected;
        for (const auto& [path, content] : c.files)
            expected.insert(path);
        EXPECT_EQ(written(), expected);
        for (const auto& [path, content] : c.files) {
            // An empty expected content skips the check. A leading "@" takes the expected bytes
            // from the fixture file named after it.
            if (!content.empty()) {
                EXPECT_EQ(read(path), content[0] == '@' ? read(fixtures + content.substr(1)) : content) << path;
            }
        }
        if (c.page.empty())
            continue;
        // The page is the first listed file, which is index.htm in each case that has page text.
        const std::string page = read(c.files.front().first);
        for (const std::string& text : c.page)
            EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
    }
}

} // namespace
