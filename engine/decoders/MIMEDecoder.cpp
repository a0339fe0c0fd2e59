// Decodes MIME messages: headers, multiparts nested to any depth, transfer encodings, and the
// parts of special types handed to their own decoders.
#include "MIMEDecoder.h"
#include "VekText.h"

#include "AppleDoubleDecoder.h"
#include "AppleSingleDecoder.h"
#include "Base64streambuf.h"
#include "CharsetConverter.h"
#include "Charsetstreambuf.h"
#include "EncodedBlocks.h"
#include "HTMLText.h"
#include "BinHexDecoder.h"
#include "MIMEBoundarybuf.h"
#include "MIMEMessageBodybuf.h"
#include "MboxFromLine.h"
#include "QuietHTML.h"
#include "QuotedPrintablestreambuf.h"
#include "RichTextstreambuf.h"
#include "SegmentedBinHexDecoder.h"
#include "SegmentedDecoder.h"
#include "SegmentedMIMEDecoder.h"
#include "SegmentedUUDecoder.h"
#include "SegmentedyEncDecoder.h"
#include "SubjectNumbering.h"
#include "Textstreambuf.h"
#include "UUDecoder.h"
#include "UUstreambuf.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekHeldDirectory.h"
#include "VekStreams.h"
#include "Vekfilebuf.h"
#include "Vekrewindstreambuf.h"
#include "yEncDecoder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace {

// Text lines are looked at in pieces of this many characters.
constexpr std::size_t kTextLineLimit = 4096;

// A decimal parameter, 0 without digits; numbers too large for any post stay too large.
int decimal(const std::string& text)
{
    long long value = 0;
    std::size_t i = text.find_first_not_of(" \t");
    for (; i != std::string::npos && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL << 30);
    return static_cast<int>(value);
}

void skipLineEnd(std::streambuf& in)
{
    if (in.sgetc() == '\r')
        in.sbumpc();
    if (in.sgetc() == '\n')
        in.sbumpc();
}

// Transfer encodings that carry a UU file: its begin line, body and end line.
bool isUUEncoding(const std::string& encoding)
{
    return encoding == "x-uuencode" || encoding == "x-uue" || encoding == "uuencode" || encoding == "uue";
}

// Reads up to the begin line of a UU part and gives the name on it; false, with what was read
// put back, when no begin line comes within the first lines.
bool readUUBegin(MIMEBoundarybuf& stream, std::string& name)
{
    constexpr int kLinesBeforeBegin = 20;
    std::string read;
    std::string line;
    std::string ending;
    for (int i = 0; i < kLinesBeforeBegin && !Vek::atEnd(stream); ++i) {
        Vek::getline(stream, line, kTextLineLimit, &ending);
        read += line + ending;
        if (UUDecoder::beginLineName(line, name))
            return true;
    }
    stream.unread(read);
    return false;
}

// Copies a stream into the page as it comes.
void showStream(std::streambuf& in, MIMEPage& page)
{
    char block[8192];
    // HTML from the mail (and HTML made of rich text) never leaves the page by itself.
    QuietHTML quiet;
    std::string shown;
    for (std::streamsize n = in.sgetn(block, sizeof block); n > 0; n = in.sgetn(block, sizeof block)) {
        shown.clear();
        quiet.put(std::string_view(block, static_cast<std::size_t>(n)), shown);
        page.write(shown);
    }
    shown.clear();
    quiet.finish(shown);
    page.write(shown);
}

enum class Handler { Attachment, Text, RichText, Html, Multipart, Related, AppleDouble, AppleFile, BinHex, Nested, Partial };

Handler handlerFor(const std::string& type)
{
    static const struct {
        const char* type;
        Handler handler;
    } kFullTypes[] = {
        {"application/mac-binhex40", Handler::BinHex}, {"message/rfc822", Handler::Nested},
        {"message/partial", Handler::Partial},         {"multipart/related", Handler::Related},
        {"multipart/appledouble", Handler::AppleDouble}, {"application/applefile", Handler::AppleFile},
        {"text/richtext", Handler::RichText},          {"text/html", Handler::Html},
    };
    for (const auto& entry : kFullTypes) {
        if (type == entry.type)
            return entry.handler;
    }
    const std::string major = type.substr(0, type.find('/'));
    if (major == "multipart")
        return Handler::Multipart;
    if (major == "text")
        return Handler::Text;
    return Handler::Attachment;
}

} // namespace

MIMEDecoder::MIMEDecoder(Decoder& parent, std::streambuf* input, std::uint64_t size) : Decoder(parent, input, size)
{
    if (auto* outer = dynamic_cast<MIMEDecoder*>(&parent)) {
        rewriteBudget_ = outer->rewriteBudget_;
        ownInput_ = false;
    }
}

bool MIMEDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    return isMIMEMessage(input);
}

void MIMEDecoder::enter()
{
    // Hostile mails nest without end; the stack of a decoding thread does not.
    if (++depth > kMaxDepth)
        VEK_THROW(Vek::InternalError, "mimenestingerror");
}

std::string MIMEDecoder::fileDecoded(const std::string& path, const std::string& contentType, bool open)
{
    const std::string final = Decoder::fileDecoded(path, contentType, open);
    if (contentType == "text/html")
        htmlFiles.push_back(final);
    if (fancyMIME && page_ && !related_)
        page_->addFile(final, contentType);
    return final;
}

void MIMEDecoder::decode()
{
    // One stream for all the messages: a line put back at the end of one message begins the next.
    MIMEBoundarybuf stream(source, dynamic_cast<MIMEBoundarybuf*>(source) == nullptr);
    // An input that begins with a "From " line is an mbox folder, whose "From " lines part its
    // mails; in an attached message such a line is only text.
    mbox_ = ownInput_ && Vek::skipWhiteSpace(stream) && beginsMboxFolder(stream);
    // A mail of the folder cut short ends at the next mail's "From " line, however deep in its
    // multiparts: the later mails are not lost with it.
    if (mbox_)
        stream.endAtFromLines();
    // Cleared before the white space is skipped: after a mail that such a line ended, the line
    // is the next mail's.
    for (stream.clearDelimiters(); Vek::skipWhiteSpace(stream); stream.clearDelimiters())
        readMessage(stream);
}

void MIMEDecoder::readMessage(MIMEBoundarybuf& stream)
{
    MIMEEntity& message = entities_.emplace_back();
    message.directory = directory_;
    message.state = MIMEEntity::State::Headers;
    if (mbox_) {
        std::string line;
        std::string ending;
        Vek::getline(stream, line, kTextLineLimit, &ending);
        if (!isMboxFromLine(line))
            stream.unread(line + ending);
    }
    while (message.readHeaderField(stream, &stream)) {
    }
    message.state = MIMEEntity::State::Naming;
    // A related message makes its directory even without fancy MIME, for its redirect page.
    const bool relatedPage = !fancyMIME && message.contentType() == "multipart/related";
    if (fancyMIME || relatedPage)
        startPage(message, !relatedPage);
    chooseName(message);
    if (message.delimitedBody)
        stream.finishPart();
    message.state = MIMEEntity::State::Body;
    decodeBody(message, stream, false);
    message.state = MIMEEntity::State::Record;
    if (message.delimitedBody)
        stream.finishPart();
    message.state = MIMEEntity::State::Done;
    finishPage(message);
    entities_.pop_back();
}

void MIMEDecoder::chooseName(MIMEEntity& entity, bool unique)
{
    generatedName_ = false;
    std::string name;
    if (entity.has("content-type")) {
        const MIMEParameters type = parseParameters(entity.header("content-type"));
        name = type.text("name");
        if (name.empty())
            name = type.text("filename");
        // Many mailers name an attachment only in its disposition.
        if (name.empty())
            name = parseParameters(entity.header("content-disposition")).text("filename");
        if (name.empty()) {
            const std::string description = entity.text("content-description");
            std::string location = entity.header("content-location");
            if (!description.empty()) {
                name = description;
            } else if (!location.empty()) {
                if (Vek::toLower(location.substr(0, 7)) == "http://")
                    location.erase(0, 7);
                name = Vek::splitPath(location).name;
            } else {
                generatedName_ = true;
                name = generatedPartName(entity.contentType());
            }
        }
        if (entity.contentType() == "message/partial") {
            partialId = type.get("id");
            partialNumber = decimal(type.get("number"));
            partialTotal = decimal(type.get("total"));
        }
    }
    const std::string path = Vek::joinPath(entity.directory, Vek::sanitiseFileName(name));
    entity.path = unique ? Vek::uniquePath(path) : path;
    entity.freshPath = unique;
    entity.relativePath = entity.path;
}

void MIMEDecoder::decodeBody(MIMEEntity& entity, MIMEBoundarybuf& stream, bool inMultipart)
{
    const std::string type = entity.has("content-type") ? entity.contentType() : "text/plain";
    const Handler handler = handlerFor(type);
    if (handler == Handler::Related) {
        readRelated(entity, stream);
        return;
    }
    if (handler == Handler::Multipart || handler == Handler::AppleDouble) {
        // The parts are found on the delimited stream itself.
        readParts(entity, stream, handler == Handler::AppleDouble);
        return;
    }
    decodeLeaf(entity, stream, inMultipart, type, static_cast<int>(handler));
}

// Kept apart from decodeBody, which nested multiparts recurse through: the streams and
// decoders of a leaf body would otherwise weigh on every level of the stack.
[[gnu::noinline]] void MIMEDecoder::decodeLeaf(MIMEEntity& entity, MIMEBoundarybuf& stream, bool inMultipart,
                                                const std::string& type, int handlerValue)
{
    const auto handler = static_cast<Handler>(handlerValue);
    // A line end that opens the body is dropped before any transfer decoding, so that the
    // decoded bytes are never touched.
    skipLineEnd(stream);
    const std::string encoding = Vek::toLower(Vek::trim(entity.header("content-transfer-encoding")));
    // A message without a type finds UU blocks in its text by itself.
    const bool uu = isUUEncoding(encoding) && (entity.has("content-type") || inMultipart) && uuBody(entity, stream);
    // The file of a single-part message ends where a next message begins, in a folder file.
    std::unique_ptr<MIMEMessageBodybuf> single;
    if (!uu && !inMultipart) {
        using Ends = MIMEMessageBodybuf::Ends;
        if (entity.has("content-type") && (handler == Handler::Attachment || handler == Handler::BinHex ||
                                           handler == Handler::AppleFile || handler == Handler::Partial))
            single = std::make_unique<MIMEMessageBodybuf>(
                stream, handler == Handler::Partial ? Ends::Partial : Ends::Message, mbox_);
        else if (mbox_)
            // Texts and attached messages of a folder's mails hold anything but the next mail's
            // "From " line.
            single = std::make_unique<MIMEMessageBodybuf>(stream, Ends::FromLine, true);
    }
    std::streambuf& raw = single ? static_cast<std::streambuf&>(*single) : static_cast<std::streambuf&>(stream);
    // A text written as a file keeps the sender's bytes: the line ends the transport made become
    // the platform's LF; a Base64 or binary body is the sender's bytes as it stands.
    std::unique_ptr<Textstreambuf> transportLines;
    if (!uu && (handler == Handler::Text || handler == Handler::Html) && !generatedName_ &&
        (entity.has("content-type") || inMultipart) && encoding != "base64" && encoding != "binary")
        transportLines =
            std::make_unique<Textstreambuf>(&raw, Textstreambuf::LineEnd::LF, encoding == "quoted-printable");
    std::streambuf& transport = transportLines ? static_cast<std::streambuf&>(*transportLines) : raw;
    std::unique_ptr<std::streambuf> decoded;
    Base64streambuf* base64 = nullptr;
    QuotedPrintablestreambuf* quotedPrintable = nullptr;
    if (uu) {
        decoded = std::make_unique<UUstreambuf>(&stream);
    } else if (encoding == "base64") {
        auto lenient = std::make_unique<Base64streambuf>(raw);
        lenient->skipStrayCharacters();
        base64 = lenient.get();
        decoded = std::move(lenient);
    } else if (encoding == "quoted-printable") {
        auto qp = std::make_unique<QuotedPrintablestreambuf>(&transport);
        quotedPrintable = qp.get();
        decoded = std::move(qp);
    }
    std::streambuf& body = decoded ? *decoded : transport;
    lastWritten_.clear();

    if (!entity.has("content-type") && !inMultipart) {
        scanText(entity, body, stream, false);
        return;
    }
    if (uu) {
        // A UU file is a file whatever its type says: written as it was encoded.
        writeBody(entity, body, type);
        auto& uuStream = static_cast<UUstreambuf&>(*decoded);
        if (const std::uint64_t skipped = uuStream.skippedLines())
            warning(Vek::formatText("uuskippedlineswarning", {decodedName, std::to_string(skipped)}));
        const bool terminated = uuStream.terminated();
        const std::string readPast = uuStream.takeReadPast();
        decoded.reset();
        stream.unread(readPast);
        if (!terminated) {
            // The data ended without its end (at a begin line, a run of text or the end of the
            // part): the file may lack its last lines, and the rest is text that may hold blocks.
            warnIncomplete(lastWritten_);
            scanText(entity, stream, stream, inMultipart);
            return;
        }
        // The end line goes with the body; in a message that runs to the end of the input it
        // would otherwise be taken for the start of the next message.
        // The stream stops before the "`" or blank line that ends the data.
        std::string taken;
        std::string line;
        std::string ending;
        do {
            Vek::getline(stream, line, kTextLineLimit, &ending);
            taken += line + ending;
        } while ((Vek::trim(line) == "`" || Vek::trim(line).empty()) && !ending.empty() && taken.size() < kTextLineLimit);
        if (Vek::trim(line) != "end")
            stream.unread(taken);
        return;
    }
    switch (handler) {
    case Handler::Text:
    case Handler::Html:
    case Handler::RichText:
        textBody(entity, body, stream, inMultipart, type, handler == Handler::Text ? 0 : handler == Handler::Html ? 1 : 2);
        break;
    case Handler::Nested:
        nestedMessage(entity, body);
        break;
    case Handler::BinHex:
    case Handler::AppleFile:
    case Handler::Partial:
        childBody(entity, body, handler == Handler::BinHex ? 0 : handler == Handler::AppleFile ? 1 : 2);
        break;
    default:
        writeBody(entity, body, type);
        break;
    }
    if (base64 && base64->strayCharacters() != 0)
        warning(Vek::formatText("base64characterwarning",
                                {Vek::splitPath(entity.path).name, std::to_string(base64->strayCharacters())}));
    // A body cut inside a Base64 group, or a single-part quoted-printable body that stops inside
    // a line, lost its end. (The last line end of a part is its delimiter's, and a multipart
    // that was not closed is said by its reader.)
    if ((base64 && base64->endedInGroup()) || (quotedPrintable && !inMultipart && quotedPrintable->endedMidLine()))
        warnIncomplete(lastWritten_);
}

void MIMEDecoder::warnIncomplete(const std::string& path)
{
    const std::string name = path.empty() ? inputName : Vek::splitPath(path).name;
    // A multipart cut inside its last part's Base64 is said once.
    if (name == lastIncomplete_)
        return;
    lastIncomplete_ = name;
    warning(Vek::formatText("incompletewarning", {name}));
}

bool MIMEDecoder::uuBody(MIMEEntity& entity, MIMEBoundarybuf& stream)
{
    std::string name;
    if (!readUUBegin(stream, name))
        return false;
    // The begin line names the file when the headers do not.
    if (!name.empty() && (generatedName_ || !entity.has("content-type"))) {
        generatedName_ = false;
        entity.path = Vek::uniquePath(
            Vek::joinPath(entity.directory, Vek::sanitiseFileName(CharsetConverter::guessedToUTF8(name))));
        entity.freshPath = true;
        entity.relativePath = entity.path;
    }
    return true;
}

void MIMEDecoder::readParts(MIMEEntity& entity, MIMEBoundarybuf& stream, bool appleDouble, bool related)
{
    enter();
    std::string directory = entity.directory;
    bool madeDirectory = false;
    if (fancyMIME && entities_.size() > 1) {
        std::string title = entity.text("content-description");
        if (title.empty())
            title = entity.text("subject");
        if (!title.empty()) {
            directory = Vek::joinPath(directory, Vek::sanitiseDirectoryName(title));
            madeDirectory = !Vek::exists(directory);
            Vek::makeOutputDirectories(directory);
        }
    }
    const std::string start = parseParameters(entity.header("content-type")).get("start");
    const bool digest = entity.contentType() == "multipart/digest";
    std::string root;
    MIMEEntity& part = entities_.emplace_back();
    MIMEBoundarybuf::Finish finish = stream.finishPart();
    bool first = true;
    while (finish == MIMEBoundarybuf::Finish::Next) {
        part.headers.clear();
        part.lines.clear();
        part.headerSize = 0;
        part.delimitedBody = false;
        part.directory = directory;
        part.state = MIMEEntity::State::Headers;
        while (part.readHeaderField(stream, &stream)) {
        }
        // Each part of a digest is a mail unless it says otherwise.
        if (digest && !part.has("content-type"))
            part.headers["content-type"] = "message/rfc822";
        part.state = MIMEEntity::State::Naming;
        // The parts of an AppleDouble pair describe one file: only the first name is made unique.
        chooseName(part, !appleDouble || first);
        appleDoubleHeader_ = appleDouble && first;
        if (part.delimitedBody)
            stream.finishPart();
        part.state = MIMEEntity::State::Body;
        lastWritten_.clear();
        decodeBody(part, stream, true);
        part.state = MIMEEntity::State::Record;
        if (related && !lastWritten_.empty()) {
            // The root document: the part the start parameter names, else the first HTML part.
            if (!start.empty() && part.header("content-id") == start)
                root = lastWritten_;
            else if (root.empty() && part.contentType() == "text/html")
                root = lastWritten_;
            const std::string location = part.header("content-location");
            if (Vek::toLower(location.substr(0, 7)) == "http://")
                locations_[location] = lastWritten_;
            // HTML mails refer to their pictures by content id as often as by location.
            std::string id = Vek::trim(part.header("content-id"));
            if (id.size() > 2 && id.front() == '<' && id.back() == '>')
                id = id.substr(1, id.size() - 2);
            if (!id.empty())
                locations_["cid:" + id] = lastWritten_;
        }
        if (part.delimitedBody)
            stream.finishPart();
        first = false;
        appleDoubleHeader_ = false;
        finish = stream.finishPart();
    }
    // The input ended, or an enclosing multipart went on, before the closing delimiter: the
    // last part may have lost its end.
    if (finish == MIMEBoundarybuf::Finish::Exhausted || finish == MIMEBoundarybuf::Finish::Cut)
        warnIncomplete(lastWritten_);
    if (part.bodies != 0)
        ++entity.bodies;
    else if (madeDirectory && cleanupMIME) {
        try {
            Vek::deleteFile(directory);
        } catch (const Vek::Error&) {
            // Not empty after all: it stays.
        }
    }
    entities_.pop_back();
    --depth;
    if (related)
        relatedRoot_ = root;
}

void MIMEDecoder::writeBody(MIMEEntity& entity, std::streambuf& body, const std::string& contentType)
{
    ++entity.bodies;
    // Another job may have taken the free name since it was chosen.
    if (entity.freshPath)
        entity.path = Vek::reserveUniquePath(entity.path);
    Vek::writeFile(body, entity.path);
    // A part without a content type reports none, so that no extension is made up for it.
    entity.path = reportFile(entity.path, entity.has("content-type") ? contentType : std::string(), !fancyMIME);
    lastWritten_ = entity.path;
}

void MIMEDecoder::scanText(MIMEEntity& entity, std::streambuf& body, MIMEBoundarybuf& stream, bool inMultipart,
                           const std::string& charset)
{
    // The text of a single-part message ends where the next message's header begins; any other
    // text is read to its end through a line reader of its own, which can take lines back.
    const bool untilHeader = !inMultipart && &body == &stream;
    std::unique_ptr<MIMEBoundarybuf> own;
    MIMEBoundarybuf* lines = &stream;
    if (!untilHeader) {
        own = std::make_unique<MIMEBoundarybuf>(&body, false);
        lines = own.get();
    }
    const std::string subject = entities_.front().header("subject");
    // Without a numbered subject only a line that starts like a begin line or a banner can start
    // an object: the others are not looked at by the tests.
    const bool numbered = SubjectNumbering::parse(subject).has_value();
    // uuenview's "_=_ Part 001 of 003 of file NAME" line numbers the block below it.
    std::string marker;
    const bool show = fancyMIME && page_;
    // Line by line, after the encoded blocks are found: their bytes are never converted.
    CharsetConverter utf8(show ? charset : std::string());
    std::string converted;
    bool preOpen = false;
    bool shown = false;
    std::string line;
    std::string ending;
    while (!Vek::atEnd(*lines)) {
        std::string pending;
        bool decoded = false;
        const int first = lines->sgetc();
        const bool segments = numbered || !marker.empty();
        if (!segments && first != 'b' && first != '(' && first != '=' && first != ' ' && first != '\t') {
            Vek::getline(*lines, line, kTextLineLimit, &ending);
        } else {
            Vek::rewindstreambuf probe(lines);
            if (std::unique_ptr<Decoder> block = findEncodedBlock(*this, probe, marker.empty() ? subject : marker)) {
                marker.clear();
                // The files and notes of the block go below the text before it.
                if (preOpen)
                    page_->write("</PRE>\r\n");
                preOpen = false;
                decodeEncodedBlock(*block, entity.directory);
                decoded = true;
            } else {
                probe.stopRecording();
                Vek::getline(probe, line, kTextLineLimit, &ending);
            }
            pending = probe.takeReplay();
        }
        // The tests (or a decoder) looked further ahead than they took: that text is read again.
        if (!pending.empty())
            lines->unread(pending);
        if (decoded) {
            ++entity.bodies;
            continue;
        }
        if (first == '_' && isPartMarker(line))
            marker = line;
        if (untilHeader && isHeaderLine(line)) {
            lines->unread(line + ending);
            break;
        }
        // Blank lines do not open a block of text of their own (after an encoded block, say).
        if (show && (preOpen || !Vek::trim(line).empty())) {
            if (!preOpen)
                page_->write("<PRE>\r\n");
            if (!shown)
                ++entity.bodies;
            preOpen = shown = true;
            if (utf8.converts()) {
                converted.clear();
                utf8.convert(line, converted);
                line.swap(converted);
            }
            // A mail's text is never markup of the page.
            page_->write(HTMLText::escape(line) + "\r\n");
        }
    }
    if (preOpen)
        page_->write("</PRE>\r\n");
}

void MIMEDecoder::showHTML(MIMEEntity& entity, std::streambuf& body, MIMEBoundarybuf& stream, bool inMultipart,
                           const std::string& charset)
{
    const bool show = fancyMIME && page_;
    if (show)
        ++entity.bodies;
    if (inMultipart || &body != &stream) {
        if (!show) {
            Vek::drain(body);
            return;
        }
        Charsetstreambuf utf8(&body, charset);
        Textstreambuf text(&utf8);
        showStream(text, *page_);
        return;
    }
    // The text of a single-part message ends where the next message's header begins.
    CharsetConverter utf8(show ? charset : std::string());
    QuietHTML quiet;
    std::string line;
    std::string ending;
    std::string converted;
    std::string shown;
    while (!Vek::atEnd(stream)) {
        Vek::getline(stream, line, kTextLineLimit, &ending);
        if (isHeaderLine(line)) {
            stream.unread(line + ending);
            break;
        }
        if (show && utf8.converts()) {
            converted.clear();
            utf8.convert(line, converted);
            line.swap(converted);
        }
        if (show) {
            shown.clear();
            quiet.put(line + "\r\n", shown);
            page_->write(shown);
        }
    }
    if (show) {
        shown.clear();
        quiet.finish(shown);
        page_->write(shown);
    }
}

void MIMEDecoder::decodeEncodedBlock(Decoder& block, const std::string& directory)
{
    runChild(block, directory);
    if (const auto* segment = dynamic_cast<const SegmentedDecoder*>(&block))
        noteSegment(*segment);
}

void MIMEDecoder::noteSegment(const SegmentedDecoder& segment)
{
    // The joined file is listed like any other; a part that waits for the others says so.
    if (!fancyMIME || !page_ || related_ || segment.completedPost() || segment.decodedWhole())
        return;
    const std::uint32_t total = segment.segmentTotal();
    page_->write("<BR><HR>" +
                 HTMLText::escape(Vek::formatText("segmentstorednote", {std::to_string(segment.segmentNumber()),
                                                                        total ? std::to_string(total) : "?",
                                                                        segment.postName()})) +
                 "<BR>\r\n");
}

[[gnu::noinline]] void MIMEDecoder::textBody(MIMEEntity& entity, std::streambuf& body, MIMEBoundarybuf& stream,
                                              bool inMultipart, const std::string& type, int kind)
{
    // Text shown in the page goes into it in UTF-8, the page's encoding; files stay as sent.
    const std::string charset = parseParameters(entity.header("content-type")).get("charset");
    if (kind == 2) {
        Charsetstreambuf utf8(&body, generatedName_ && fancyMIME && page_ ? charset : std::string());
        RichTextstreambuf html(&utf8);
        if (!generatedName_) {
            writeBody(entity, html, "text/html");
        } else if (fancyMIME && page_) {
            ++entity.bodies;
            showStream(html, *page_);
        } else {
            Vek::drain(html);
        }
        return;
    }
    if (generatedName_ && kind == 0) {
        scanText(entity, body, stream, inMultipart, charset);
        return;
    }
    if (generatedName_) {
        showHTML(entity, body, stream, inMultipart, charset);
        return;
    }
    // Its line ends were made the platform's below the transfer decoding.
    writeBody(entity, body, kind == 0 ? type : std::string("text/html"));
}

[[gnu::noinline]] void MIMEDecoder::childBody(MIMEEntity& entity, std::streambuf& body, int kind)
{
    if (kind == 0) {
        BinHexDecoder binHex(*this, &body, 0);
        runChild(binHex, entity.directory);
    } else if (kind == 1 && appleDoubleHeader_) {
        // The header of an AppleDouble pair names the file its data part is written to.
        AppleDoubleDecoder header(*this, &body, 0);
        header.outputPath = Vek::splitPath(entity.path).name;
        runChild(header, entity.directory);
    } else if (kind == 1) {
        AppleSingleDecoder single(*this, &body, 0);
        runChild(single, entity.directory);
    } else {
        // The fragment goes with the fields of the mail that carries it.
        SegmentedMIMEDecoder fragment(*this, &body, entities_.front().lines, partialId,
                                      static_cast<std::uint32_t>(std::max(partialNumber, 0)),
                                      static_cast<std::uint32_t>(std::max(partialTotal, 0)));
        runChild(fragment, entity.directory);
        if (fancyMIME && page_ && fragment.completedPost())
            page_->write("<BR><HR>Partial MIME message " + std::to_string(partialNumber) + " of " +
                         std::to_string(partialTotal) + " was found and decoded.<BR>");
        noteSegment(fragment);
    }
    ++entity.bodies;
}

template <class Run>
void MIMEDecoder::inDirectory(const std::string& directory, Run run)
{
    if (directory.empty()) {
        run();
        return;
    }
    Vek::CurrentDirectoryKeeper keeper;
    Vek::enterOutputDirectory(directory);
    run();
}

void MIMEDecoder::nestedMessage(MIMEEntity& entity, std::streambuf& body)
{
    enter();
    MIMEDecoder nested(*this, &body, 0);
    nested.directory_ = entity.directory;
    nested.decode();
    // The nested message has a page of its own; this page links to it.
    if (fancyMIME && page_ && !related_ && !nested.decodedName.empty())
        page_->addFile(nested.decodedName, "message/rfc822");
    ++entity.bodies;
    --depth;
}

// Passes the reports of a decoder run inside a message on, and lists its files in the page.
class ChildReports : public Coder::Interface {
public:
    explicit ChildReports(MIMEDecoder& owner) : owner_(owner) {}

    std::string fileDecoded(const std::string& path, const std::string& type, bool open) override
    {
        // With a page, the page is what the user opens.
        const bool openIt = open && !owner_.fancyMIME;
        const std::string final = owner_.interface ? owner_.interface->fileDecoded(path, type, openIt) : path;
        // A split post is joined in the output directory, not where this message is written:
        // the link is made from where the file really is.
        if (owner_.fancyMIME && owner_.page_ && !owner_.related_) {
            const std::string file = final.starts_with('/') ? final : Vek::joinPath(Vek::currentDirectory(), final);
            if (!owner_.outputRoot || HTMLText::isInside(owner_.outputRoot->path(), file))
                owner_.page_->addFile(file, type);
        }
        return final;
    }
    void progress(double percent) override
    {
        if (owner_.interface)
            owner_.interface->progress(percent);
    }
    void warning(const std::string& text) override
    {
        if (owner_.interface)
            owner_.interface->warning(text);
    }
    void partStored(const StoredPart& stored) override
    {
        if (owner_.interface)
            owner_.interface->partStored(stored);
    }

private:
    MIMEDecoder& owner_;
};

void MIMEDecoder::runChild(Decoder& child, const std::string& directory)
{
    ChildReports reports(*this);
    child.interface = &reports;
    inDirectory(directory, [&] { child.decode(); });
}

void MIMEDecoder::startPage(MIMEEntity& message, bool withHead)
{
    std::string title = message.text("subject");
    if (title.empty())
        title = Vek::messageText("nosubject");
    // A folder of its own, also when a job decoding beside it takes a mail of the same subject.
    const std::string directory =
        Vek::makeUniqueOutputDirectory(Vek::joinPath(directory_, Vek::sanitiseDirectoryName(title)));
    message.directory = directory;
    page_ = std::make_unique<MIMEPage>(directory, title, message.headers, withHead);
}

void MIMEDecoder::finishPage(MIMEEntity& message)
{
    if (!page_)
        return;
    std::unique_ptr<MIMEPage> page = std::move(page_);
    if (!fancyMIME)
        return;
    page->finish();
    if (cleanupMIME && message.bodies == 0) {
        try {
            Vek::deleteFile(page->path());
            Vek::deleteFile(page->directory());
        } catch (const Vek::Error&) {
            // Something else is in the directory: it stays.
        }
        return;
    }
    reportFile(page->path(), MIMEPage::kContentType, true);
}

void MIMEDecoder::readRelated(MIMEEntity& entity, MIMEBoundarybuf& stream)
{
    const std::size_t first = htmlFiles.size();
    related_ = true;
    try {
        readParts(entity, stream, false, true);
    } catch (...) {
        related_ = false;
        throw;
    }
    related_ = false;
    if (page_)
        page_->close();
    // The page holds the root document when it had no name of its own.
    std::vector<std::string> rewritten = rewriteLinks(page_ ? page_->path() : std::string(), first);
    // The root document is the mail's own HTML, which the page opens (or forwards to); a document
    // whose links were rewritten is the mail's HTML changed by the program. The new links may
    // have spelt out anew what the page's text had quieted.
    if (!relatedRoot_.empty() && (!page_ || relatedRoot_ != page_->path()) &&
        std::find(rewritten.begin(), rewritten.end(), relatedRoot_) == rewritten.end())
        rewritten.push_back(relatedRoot_);
    for (const std::string& file : rewritten) {
        try {
            MIMEPage::protectDocument(file, !page_ || file != page_->path());
        } catch (const Vek::Error&) {
            // Not rewritten: its link stays, like any attachment.
        }
    }
    if (!page_)
        return;
    if (fancyMIME) {
        page_->reopen();
        if (!relatedRoot_.empty())
            page_->addFile(relatedRoot_, "text/html");
    } else {
        page_->redirect(relatedRoot_.empty() ? std::string() : page_->linkTo(relatedRoot_));
        reportFile(page_->path(), MIMEPage::kContentType, true);
    }
}

std::vector<std::string> MIMEDecoder::rewriteLinks(const std::string& page, std::size_t first)
{
    std::vector<std::string> rewritten;
    if (locations_.empty())
        return rewritten;
    // The documents of earlier multiparts were rewritten when those ended.
    std::vector<std::string> files(htmlFiles.begin() + static_cast<std::ptrdiff_t>(first), htmlFiles.end());
    if (!page.empty() && Vek::exists(page))
        files.push_back(page);
    // A pass over even a short document costs this much of the budget.
    constexpr std::uint64_t kPassCost = 4096;
    for (const std::string& file : files) {
        std::string text;
        if (!MIMEPage::readDocument(file, text))
            continue;
        const std::string directory = Vek::splitPath(file).directory;
        bool changed = false;
        bool spent = false;
        for (const auto& [location, target] : locations_) {
            const std::uint64_t cost = text.size() + kPassCost;
            if (*rewriteBudget_ < cost) {
                spent = true;
                break;
            }
            *rewriteBudget_ -= cost;
            std::size_t at = text.find(location);
            if (at == std::string::npos)
                continue;
            const std::string link = HTMLText::linkTarget(HTMLText::relativeTo(directory, target));
            // Built anew in one pass: replacing in place would move the rest of the text each time.
            std::string result;
            std::size_t copied = 0;
            for (; at != std::string::npos && result.size() <= MIMEPage::kLargestDocument; at = text.find(location, copied)) {
                result.append(text, copied, at - copied).append(link);
                copied = at + location.size();
            }
            if (result.size() > MIMEPage::kLargestDocument) {
                changed = false;
                break;
            }
            result.append(text, copied);
            text.swap(result);
            changed = true;
        }
        if (changed) {
            Vek::basic_filebuf out;
            if (!out.open(file, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary))
                VEK_THROW(Vek::OSError, errno, file);
            const auto size = static_cast<std::streamsize>(text.size());
            if (out.sputn(text.data(), size) != size || !out.close())
                VEK_THROW(Vek::WriteError);
            rewritten.push_back(file);
        }
        if (spent)
            return rewritten;
    }
    return rewritten;
}
