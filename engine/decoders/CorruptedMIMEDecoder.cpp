// Decodes a damaged or plain mail line by line: parts found by their header lines and encoded blocks.
#include "CorruptedMIMEDecoder.h"
#include "MIMEPage.h"
#include "VekText.h"

#include "EncodedBlocks.h"
#include "ForwardingInterface.h"

#include "Base64streambuf.h"
#include "BinHexDecoder.h"
#include "MIMEBodyFilters.h"
#include "MIMEBoundarybuf.h"
#include "MIMEEntity.h"
#include "MboxFromLine.h"
#include "RichTextstreambuf.h"
#include "SegmentedBinHexDecoder.h"
#include "SegmentedDecoder.h"
#include "SegmentedUUDecoder.h"
#include "SegmentedyEncDecoder.h"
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

} // namespace

// Passes the files that nested decoders report through the decoder, so that they reach the page.
class CorruptedMIMEDecoder::Forwarder : public ForwardingInterface {
public:
    explicit Forwarder(CorruptedMIMEDecoder& owner) : owner_(owner) {}
    std::string fileDecodedIn(const Vek::OutputFolder& folder, const std::string& path, const std::string& type,
                              bool open) override
    {
        return owner_.fileDecoded(folder, path, type, open);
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
        forwarder_->setNext(interface);
        interface = forwarder_.get();
        context.folder = outside->folder(made, false);

        if (context.fancyMIME)
            page_ = std::make_unique<MIMEPage>(context.folder, kFolder);
        {
            MIMEBoundarybuf lines(source);
            // A folder of mails: its "From " lines part them.
            mbox_ = beginsMboxFolder(lines);
            readLines(lines);
        }
        if (page_) {
            // Taken out first: the page does not list itself.
            const std::unique_ptr<MIMEPage> page = std::move(page_);
            const bool opened = page->isOpen();
            page->finish();
            // A page without text is no result: it goes without a word, and is not opened.
            if (opened && pageHasText_)
                decodedName = fileDecoded(folder(), page->path(), MIMEPage::kContentType, true);
            else if (opened)
                folder().remove(page->path());
        }
    }
    // Something written into the folder, the page included, keeps it.
    if (outside->list(made).empty())
        outside->remove(made);
}

std::string CorruptedMIMEDecoder::fileDecoded(const Vek::OutputFolder& folder, const std::string& path,
                                              const std::string& contentType, bool open)
{
    Coder::Interface* next = interface == forwarder_.get() ? forwarder_->next() : interface;
    const std::string final = next ? next->fileDecodedIn(folder, path, contentType, open) : path;
    if (context.fancyMIME && page_)
        page_->addFoundFile(final, folder.absolutePath(Vek::normalisePath(final)), contentType, context.root->path());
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
            if (showHeaders_ && page_)
                page_->addField(name, value);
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
    bool endedBeforeMessage = false;
    {
        const bool shown = context.fancyMIME && generated && (richText || type == "text/plain");
        MIMEBodyFilters::Part part;
        part.encoding = base64 ? "base64" : quotedPrintable ? "quoted-printable" : "";
        // A text written as a file keeps the sender's bytes: the line ends the transport made
        // become LF, below the transfer decoding; Base64 gives the bytes as they were sent.
        if (!shown && !richText && type.starts_with("text/"))
            part.body = MIMEBodyFilters::Body::Text;
        // In a folder the next mail's "From " line ends the part as well.
        part.mbox = mbox_;
        MIMEBodyFilters filters(lines, part);
        std::streambuf* body = &filters.body();
        std::unique_ptr<RichTextstreambuf> html;
        if (richText) {
            html = std::make_unique<RichTextstreambuf>(body);
            body = html.get();
        }
        if (shown) {
            if (!richText)
                writePage("<PRE>");
            if (page_->isOpen())
                page_->show(*body);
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
            const Base64streambuf* lenient = filters.base64();
            if (lenient && lenient->strayCharacters() != 0)
                warning(Vek::formatText("base64characterwarning", {name, std::to_string(lenient->strayCharacters())}));
            if (lenient && lenient->endedInGroup())
                warning(Vek::formatText("incompletewarning", {name}));
        }
        html.reset();
        endedBeforeMessage = filters.endedBeforeMessage();
    }
    if (endedBeforeMessage) {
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

void CorruptedMIMEDecoder::writePage(const std::string& text)
{
    // A page that could not be made is no reason to stop decoding.
    if (context.fancyMIME && page_)
        page_->write(text);
}
