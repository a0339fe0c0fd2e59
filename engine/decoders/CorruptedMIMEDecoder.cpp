// Decodes a damaged or plain mail line by line: parts found by their header lines and encoded blocks.
#include "CorruptedMIMEDecoder.h"
#include "MIMEPage.h"
#include "QuietHTML.h"
#include "VekText.h"

#include "EncodedBlocks.h"

#include "Base64streambuf.h"
#include "BinHexDecoder.h"
#include "HTMLText.h"
#include "MIMEBoundarybuf.h"
#include "MIMEEntity.h"
#include "MIMEMessageBodybuf.h"
#include "MboxFromLine.h"
#include "QuotedPrintablestreambuf.h"
#include "RichTextstreambuf.h"
#include "SegmentedBinHexDecoder.h"
#include "SegmentedDecoder.h"
#include "SegmentedUUDecoder.h"
#include "SegmentedyEncDecoder.h"
#include "Textstreambuf.h"
#include "UUDecoder.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekStreams.h"
#include "Vekrewindstreambuf.h"
#include "yEncDecoder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

namespace {

// A line this long is no line of a mail.
constexpr std::size_t kTextLineLimit = 999;

bool isBlank(int c)
{
    return c == ' ' || c == '\t';
}

bool put(std::streambuf& out, std::string_view text)
{
    return out.sputn(text.data(), static_cast<std::streamsize>(text.size())) ==
           static_cast<std::streamsize>(text.size());
}

// A rich-text body converted to HTML, wrapped into a page of its own.
void writeHTMLFile(std::streambuf& html, const Vek::OutputFolder& folder, const std::string& path)
{
    Vek::basic_filebuf out;
    if (!out.open(folder, path, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary))
        VEK_THROW(Vek::OSError, errno, path);
    bool written = put(out, "<HTML><BODY>");
    if (written) {
        Vek::copy(html, out, &written);
        written = written && put(out, "</BODY></HTML>");
    }
    if (!written || !out.close())
        VEK_THROW(Vek::WriteError);
}

// The link from the page in pageDirectory to file, both absolute: a part of a split post is
// joined in the output directory, above the page's folder.
std::string pageLink(const std::string& pageDirectory, const std::string& file)
{
    std::string target = HTMLText::linkTarget(HTMLText::relativeTo(pageDirectory, file));
    // "name:rest" would read as a URL scheme such as javascript:.
    if (target.find(':') < target.find('/'))
        target.insert(0, "./");
    // "&" stays in link targets, but "&lt" would read as a character in an attribute.
    return HTMLText::escape(target);
}

} // namespace

// Passes the files that nested decoders report through the decoder, so that they reach the page.
class CorruptedMIMEDecoder::Forwarder : public Coder::Interface {
public:
    explicit Forwarder(CorruptedMIMEDecoder& owner) : owner_(owner) {}
    std::string fileDecodedIn(const Vek::OutputFolder& folder, const std::string& path, const std::string& type,
                              bool open) override
    {
        return owner_.fileDecoded(folder, path, type, open);
    }
    void progress(double percent) override
    {
        if (owner_.outer_)
            owner_.outer_->progress(percent);
    }
    void warning(const std::string& text) override
    {
        if (owner_.outer_)
            owner_.outer_->warning(text);
    }
    void partStored(const StoredPart& stored) override
    {
        if (owner_.outer_)
            owner_.outer_->partStored(stored);
    }

private:
    CorruptedMIMEDecoder& owner_;
};

CorruptedMIMEDecoder::CorruptedMIMEDecoder(Decoder& parent, std::streambuf* input, std::uint64_t size)
    : Decoder(parent, input, size), forwarder_(std::make_unique<Forwarder>(*this))
{
}

CorruptedMIMEDecoder::~CorruptedMIMEDecoder() = default;

bool CorruptedMIMEDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    // One line at a time, so that a long text costs no more memory than its longest line.
    std::string line;
    while (!Vek::atEnd(input)) {
        Vek::getline(input, line, kTextLineLimit);
        if (line.size() >= kTextLineLimit)
            return false;
        if (line.empty())
            return true;
        if (Vek::hasNulOrHighByte(line))
            return false;
    }
    return true;
}

void CorruptedMIMEDecoder::decode()
{
    // Nested decoders inherit it: their empty folders do not stay behind either.
    context.cleanupMIME = true;
    // A folder of its own: a job decoding beside it at the same moment has another one.
    const std::shared_ptr<const Vek::OutputFolder> outside = context.folder;
    const std::string made = outside->makeUniqueFolder(kFolder);
    {
        // Both come back also when an error leaves: the caller goes on in its own folder.
        struct Restore {
            Coder::Interface*& slot;
            Coder::Interface* saved;
            std::shared_ptr<const Vek::OutputFolder>& folderSlot;
            std::shared_ptr<const Vek::OutputFolder> savedFolder;
            ~Restore()
            {
                slot = saved;
                folderSlot = savedFolder;
            }
        } restore{interface, interface, context.folder, context.folder};
        outer_ = interface;
        interface = forwarder_.get();
        context.folder = outside->folder(made, false);
        pageDirectory_ = folder().path();

        const std::string pagePath = Vek::messageText("indexhtml");
        if (context.fancyMIME) {
            page_.open(folder(), pagePath, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
            pageOpen_ = true;
            writePage(std::string("<HTML>\r\n<HEAD>\r\n  ") + MIMEPage::policyElement() + "\r\n  <TITLE>" + kFolder + "</TITLE>\r\n</HEAD>\r\n<BODY>\r\n");
        }
        {
            MIMEBoundarybuf lines(source);
            // A folder of mails: its "From " lines part them.
            mbox_ = beginsMboxFolder(lines);
            readLines(lines);
        }
        if (pageOpen_) {
            writePage("</BODY>\r\n</HTML>\r\n");
            pageOpen_ = false;
            if (page_.is_open()) {
                page_.close();
                // A page without text is no result: it goes without a word, and is not opened.
                if (pageHasText_)
                    decodedName = fileDecoded(folder(), pagePath, MIMEPage::kContentType, true);
                else
                    folder().remove(pagePath);
            }
        }
    }
    // Something written into the folder, the page included, keeps it.
    if (outside->list(made).empty())
        outside->remove(made);
}

std::string CorruptedMIMEDecoder::fileDecoded(const Vek::OutputFolder& folder, const std::string& path,
                                              const std::string& contentType, bool open)
{
    Coder::Interface* next = interface == forwarder_.get() ? outer_ : interface;
    const std::string final = next ? next->fileDecodedIn(folder, path, contentType, open) : path;
    if (context.fancyMIME && pageOpen_)
        addToPage(final, folder.absolutePath(Vek::normalisePath(final)), contentType);
    return final;
}

std::string CorruptedMIMEDecoder::readField(MIMEBoundarybuf& lines, std::string& raw)
{
    std::string field;
    std::string ending;
    Vek::getline(lines, field, kFieldBudget, &ending);
    raw = field + ending;
    if (field.empty())
        return field;
    while (field.size() < kFieldBudget && isBlank(lines.sgetc())) {
        std::string more;
        Vek::getline(lines, more, kFieldBudget - field.size(), &ending);
        const std::size_t text = more.find_first_not_of(" \t");
        if (text == std::string::npos) {
            // A blank line is no continuation: it is read again as a line of its own.
            lines.unread(more + ending);
            break;
        }
        raw += more + ending;
        field += ' ';
        field.append(more, text);
    }
    return field;
}

void CorruptedMIMEDecoder::readLines(MIMEBoundarybuf& lines)
{
    std::string raw;
    while (!Vek::atEnd(lines)) {
        std::string field = readField(lines, raw);
        bool headerEnded = false;
        if (field.rfind("--", 0) == 0 && field.compare(field.size() - 2, 2, "--") != 0) {
            // An opening delimiter: what follows it is the header of a part.
            field = readField(lines, raw);
            if (field.empty() && !Vek::atEnd(lines)) {
                field = "content-type: text/plain";
                headerEnded = true;
            }
        }
        const std::size_t colon = field.find(':');
        // Looked at in place: every line of a long text without a header comes here.
        const std::string_view fieldName = Vek::trimmed(std::string_view(field).substr(0, colon));
        const std::string value = colon == std::string::npos ? std::string() : Vek::trim(field.substr(colon + 1));
        if (Vek::equalsLowerCase(fieldName, "content-type") ||
            Vek::equalsLowerCase(fieldName, "content-transfer-encoding") ||
            Vek::equalsLowerCase(fieldName, "content-description")) {
            showHeaders_ = false;
            decodePart(lines, field, headerEnded);
        } else if (!value.empty() && isHeaderLine(field)) {
            const std::string name = Vek::toLower(std::string(fieldName));
            if (showHeaders_)
                writePage("<B>" + HTMLText::escape(name) + ": </B>" + HTMLText::escapeShown(value) + "<BR>\r\n");
            if (name == "subject")
                subject_ = value;
        } else if (isPartMarker(field)) {
            marker_ = field;
        } else {
            lines.unread(raw);
            std::string rest;
            {
                Vek::rewindstreambuf probe(&lines);
                if (!decodeEncodedBlock(probe)) {
                    probe.stopRecording();
                    std::string skipped;
                    Vek::getline(probe, skipped, kFieldBudget);
                }
                rest = probe.takeReplay();
            }
            // The tests looked further ahead than the decoder or this line: that text is read again.
            lines.unread(rest);
        }
    }
}

void CorruptedMIMEDecoder::decodePart(MIMEBoundarybuf& lines, const std::string& first, bool ended)
{
    std::string type;
    std::string fileName;
    bool generated = false;
    bool base64 = false;
    bool quotedPrintable = false;
    bool richText = false;
    const auto take = [&](const std::string& field) {
        const std::size_t colon = field.find(':');
        const std::string name = Vek::toLower(Vek::trim(field.substr(0, colon)));
        const std::string value = colon == std::string::npos ? std::string() : Vek::trim(field.substr(colon + 1));
        if (name == "content-transfer-encoding") {
            const std::string encoding = Vek::toLower(value);
            base64 |= encoding == "base64";
            quotedPrintable |= encoding == "quoted-printable";
        } else if (name == "content-description") {
            if (fileName.empty() || generated) {
                fileName = value;
                generated = false;
            }
        } else if (name == "content-type") {
            const MIMEParameters parameters = parseParameters(value);
            type = Vek::toLower(parameters.value);
            const std::string written = type;
            if (type == "text/richtext") {
                richText = true;
                type = "text/html";
            }
            std::string named = parameters.text("name");
            if (named.empty())
                named = parameters.text("filename");
            if (!named.empty()) {
                fileName = named;
                generated = false;
            } else if (fileName.empty()) {
                fileName = generatedPartName(written);
                generated = true;
            }
        }
    };
    take(first);
    std::string raw;
    while (!ended && !Vek::atEnd(lines)) {
        const std::string field = readField(lines, raw);
        ended = field.empty();
        if (!ended)
            take(field);
    }
    // The parts of a multipart are found by their own header lines; an AppleSingle header says
    // nothing without the file it belongs to.
    if (type == "application/applefile" || type.rfind("multipart/", 0) == 0)
        return;

    // Any line that starts with "--" ends the part; the delimiter stays for the next field.
    lines.push("");
    Vek::skipWhiteSpace(lines);
    // In a folder the next mail's "From " line ends the part as well.
    std::unique_ptr<MIMEMessageBodybuf> mail;
    if (mbox_)
        mail = std::make_unique<MIMEMessageBodybuf>(lines, MIMEMessageBodybuf::Ends::FromLine, true);
    std::streambuf& below = mail ? static_cast<std::streambuf&>(*mail) : lines;
    {
        const bool shown = context.fancyMIME && generated && (richText || type == "text/plain");
        // A text written as a file keeps the sender's bytes: the line ends the transport made
        // become LF, below the transfer decoding; Base64 gives the bytes as they were sent.
        std::unique_ptr<Textstreambuf> transportLines;
        if (!shown && !richText && !base64 && type.starts_with("text/"))
            transportLines = std::make_unique<Textstreambuf>(&below, Textstreambuf::LineEnd::LF, quotedPrintable);
        std::streambuf* transport = transportLines ? static_cast<std::streambuf*>(transportLines.get()) : &below;
        std::unique_ptr<std::streambuf> decoded;
        Base64streambuf* lenient = nullptr;
        if (base64) {
            auto stream = std::make_unique<Base64streambuf>(below);
            stream->skipStrayCharacters();
            lenient = stream.get();
            decoded = std::move(stream);
        } else if (quotedPrintable)
            decoded = std::make_unique<QuotedPrintablestreambuf>(transport);
        std::streambuf* body = decoded ? decoded.get() : transport;
        std::unique_ptr<RichTextstreambuf> html;
        if (richText) {
            html = std::make_unique<RichTextstreambuf>(body);
            body = html.get();
        }
        if (shown) {
            if (!richText)
                writePage("<PRE>");
            if (page_.is_open()) {
                // Text put in unescaped is markup of the page: it never leaves the page by itself.
                QuietHTML quiet;
                std::string shown;
                char block[8192];
                for (std::streamsize n = body->sgetn(block, sizeof block); n > 0;
                     n = body->sgetn(block, sizeof block)) {
                    quiet.put(std::string_view(block, static_cast<std::size_t>(n)), shown);
                    writePage(shown);
                    shown.clear();
                }
                quiet.finish(shown);
                writePage(shown);
            }
            if (!richText)
                writePage("</PRE>");
            pageHasText_ = true;
        } else {
            const std::string path = folder().reserveUniquePath(Vek::sanitiseFileName(fileName));
            if (richText)
                writeHTMLFile(*body, folder(), path);
            else
                Vek::writeFile(*body, folder(), path);
            const std::string name = Vek::splitPath(reportFile(path, type, !context.fancyMIME)).name;
            if (lenient && lenient->strayCharacters() != 0)
                warning(Vek::formatText("base64characterwarning", {name, std::to_string(lenient->strayCharacters())}));
            if (lenient && lenient->endedInGroup())
                warning(Vek::formatText("incompletewarning", {name}));
        }
    }
    if (mail && mail->endedBeforeMessage()) {
        // The "From " line stays, and the next mail begins with it.
        lines.clearDelimiters();
        return;
    }
    Vek::drain(lines);
    lines.clearDelimiters();
    // Only the delimiter's "--" was taken; the rest of its line is still there.
    if (!Vek::atEnd(lines))
        lines.unread("--");
}

bool CorruptedMIMEDecoder::decodeEncodedBlock(Vek::rewindstreambuf& probe)
{
    std::unique_ptr<Decoder> decoder = findEncodedBlock(*this, probe, marker_.empty() ? subject_ : marker_);
    if (!decoder)
        return false;
    marker_.clear();
    decoder->decode();
    return true;
}

void CorruptedMIMEDecoder::addToPage(const std::string& path, const std::string& file, const std::string& contentType)
{
    if (pageDirectory_.empty() || !HTMLText::isInside(context.root->path(), file))
        return;
    const std::string target = pageLink(pageDirectory_, file);
    const std::string shown = HTMLText::escapeShown(path);
    if (contentType == "image/gif" || contentType == "image/jpeg") {
        writePage("<BR><HR><A HREF=\"" + target + "\" TARGET=new><IMG SRC=\"" + target + "\" ALIGN=botton>\r\n<BR>" +
                  shown + "</A> <BR>\r\n");
    } else {
        writePage("<BR><HR>Attached file: <A HREF=\"" + target + "\" TARGET=new>" + shown +
                  "</A> (Click to open)<BR>\r\n");
    }
}

void CorruptedMIMEDecoder::writePage(const std::string& text)
{
    // A page that could not be made is no reason to stop decoding.
    if (context.fancyMIME && pageOpen_)
        page_ << text;
}
