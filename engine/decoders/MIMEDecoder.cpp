// Decodes MIME messages: walks their structure (headers, multiparts nested to any depth, cut by
// MIMEBoundarybuf's delimiter stack) and hands each body on: MIMEPartName names it, MIMEBodyFilters
// decodes it, MIMETextBody shows it in the MIMEPage, MIMEChildren runs the decoder of its type,
// MIMERelatedLinks points a related message's links at its files.
#include "MIMEDecoder.h"
#include "VekText.h"

#include "AppleDoubleDecoder.h"
#include "AppleSingleDecoder.h"
#include "Base64streambuf.h"
#include "BinHexDecoder.h"
#include "CharsetConverter.h"
#include "Charsetstreambuf.h"
#include "HTMLText.h"
#include "MIMEBodyFilters.h"
#include "MIMEBoundarybuf.h"
#include "MIMEChildren.h"
#include "MIMEPartName.h"
#include "MIMETextBody.h"
#include "MboxFromLine.h"
#include "QuotedPrintablestreambuf.h"
#include "RichTextstreambuf.h"
#include "SegmentedMIMEDecoder.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekStreams.h"
#include "Vekrewindstreambuf.h"

#include <algorithm>
#include <cctype>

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

MIMEDecoder* outerOf(Decoder& parent)
{
    return dynamic_cast<MIMEDecoder*>(&parent);
}

} // namespace

MIMEDecoder::Handler MIMEDecoder::handlerFor(const std::string& type)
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

MIMEDecoder::MIMEDecoder(Decoder& parent, std::streambuf* input, std::uint64_t size)
    : Decoder(parent, input, size), ownInput_(outerOf(parent) == nullptr),
      links_(outerOf(parent) ? outerOf(parent)->links_.budget() : ownRewriteBudget_)
{
}

bool MIMEDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    return isMIMEMessage(input);
}

void MIMEDecoder::enter()
{
    // Hostile mails nest without end; the stack of a decoding thread does not.
    if (++context.depth > kMaxDepth)
        VEK_THROW(Vek::InternalError, "mimenestingerror");
}

std::string MIMEDecoder::fileDecoded(const Vek::OutputFolder& folder, const std::string& path,
                                     const std::string& contentType, bool open)
{
    const std::string final = Decoder::fileDecoded(folder, path, contentType, open);
    if (contentType == "text/html")
        htmlFiles.push_back(final);
    if (context.fancyMIME && page_ && !related_)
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
    const bool relatedPage = !context.fancyMIME && message.contentType() == "multipart/related";
    if (context.fancyMIME || relatedPage)
        startPage(message, !relatedPage);
    chooseName(message);
    if (message.delimitedBody)
        stream.finishPart();
    message.state = MIMEEntity::State::Body;
    decodeBody(message, stream, Place{});
    message.state = MIMEEntity::State::Record;
    if (message.delimitedBody)
        stream.finishPart();
    message.state = MIMEEntity::State::Done;
    finishPage(message);
    entities_.pop_back();
}

void MIMEDecoder::chooseName(MIMEEntity& entity, bool unique)
{
    const MIMEPartName name = MIMEPartName::of(entity);
    entity.generatedName = name.generated;
    MIMEPartName::place(folder(), entity, name.name, unique);
}

std::string MIMEDecoder::decodeBody(MIMEEntity& entity, MIMEBoundarybuf& stream, Place place)
{
    const std::string type = entity.has("content-type") ? entity.contentType() : "text/plain";
    const Handler handler = handlerFor(type);
    if (handler == Handler::Related)
        return readRelated(entity, stream);
    // The parts are found on the delimited stream itself.
    if (handler == Handler::Multipart || handler == Handler::AppleDouble)
        return readParts(entity, stream, handler == Handler::AppleDouble);
    return decodeLeaf(entity, stream, place, type, handler);
}

// Kept apart from decodeBody, which nested multiparts recurse through: the streams and
// decoders of a leaf body would otherwise weigh on every level of the stack.
[[gnu::noinline]] std::string MIMEDecoder::decodeLeaf(MIMEEntity& entity, MIMEBoundarybuf& stream, Place place,
                                                      const std::string& type, Handler handler)
{
    MIMEBodyFilters::skipOpeningLineEnd(stream);
    MIMEBodyFilters::Part part;
    part.encoding = Vek::toLower(Vek::trim(entity.header("content-transfer-encoding")));
    part.inMultipart = place.inMultipart;
    part.mbox = mbox_;
    // A message without a type finds UU blocks (and keeps line ends) in its text by itself.
    const bool typed = entity.has("content-type") || place.inMultipart;
    part.uu = MIMEBodyFilters::isUUEncoding(part.encoding) && typed && uuBody(entity, stream);
    if (handler == Handler::Attachment || handler == Handler::BinHex || handler == Handler::AppleFile)
        part.body = MIMEBodyFilters::Body::File;
    else if (handler == Handler::Partial)
        part.body = MIMEBodyFilters::Body::Fragment;
    else if ((handler == Handler::Text || handler == Handler::Html) && !entity.generatedName && typed)
        part.body = MIMEBodyFilters::Body::Text;
    MIMEBodyFilters filters(stream, part);
    std::streambuf& body = filters.body();

    if (!typed) {
        scanText(entity, body, stream, false);
        return {};
    }
    std::string written;
    if (part.uu) {
        // A UU file is a file whatever its type says: written as it was encoded.
        written = writeBody(entity, body, type);
        const MIMEBodyFilters::UUEnd end = filters.finishUU();
        if (end.skippedLines != 0)
            warning(Vek::formatText("uuskippedlineswarning", {decodedName, std::to_string(end.skippedLines)}));
        if (!end.terminated) {
            // The data ended without its end (at a begin line, a run of text or the end of the
            // part): the file may lack its last lines, and the rest is text that may hold blocks.
            warnIncomplete(written);
            scanText(entity, stream, stream, place.inMultipart);
        }
        return written;
    }
    switch (handler) {
    case Handler::Text:
    case Handler::Html:
    case Handler::RichText:
        written = textBody(entity, body, stream, place.inMultipart, type, handler);
        break;
    case Handler::Nested:
        nestedMessage(entity, body);
        break;
    case Handler::BinHex:
    case Handler::AppleFile:
    case Handler::Partial:
        childBody(entity, body, handler, place);
        break;
    default:
        written = writeBody(entity, body, type);
        break;
    }
    const Base64streambuf* base64 = filters.base64();
    if (base64 && base64->strayCharacters() != 0)
        warning(Vek::formatText("base64characterwarning",
                                {Vek::splitPath(entity.path).name, std::to_string(base64->strayCharacters())}));
    // A body cut inside a Base64 group, or a single-part quoted-printable body that stops inside
    // a line, lost its end. (The last line end of a part is its delimiter's, and a multipart
    // that was not closed is said by its reader.)
    if ((base64 && base64->endedInGroup()) ||
        (filters.quotedPrintable() && !place.inMultipart && filters.quotedPrintable()->endedMidLine()))
        warnIncomplete(written);
    return written;
}

void MIMEDecoder::warnIncomplete(const std::string& path)
{
    const std::string name = path.empty() ? context.inputName : Vek::splitPath(path).name;
    // A multipart cut inside its last part's Base64 is said once.
    if (name == lastIncomplete_)
        return;
    lastIncomplete_ = name;
    warning(Vek::formatText("incompletewarning", {name}));
}

bool MIMEDecoder::uuBody(MIMEEntity& entity, MIMEBoundarybuf& stream)
{
    std::string name;
    if (!MIMEBodyFilters::readUUBegin(stream, name))
        return false;
    // The begin line names the file when the headers do not.
    if (!name.empty() && (entity.generatedName || !entity.has("content-type"))) {
        entity.generatedName = false;
        MIMEPartName::place(folder(), entity, CharsetConverter::guessedToUTF8(name), true);
    }
    return true;
}

std::string MIMEDecoder::readParts(MIMEEntity& entity, MIMEBoundarybuf& stream, bool appleDouble, std::string* root)
{
    enter();
    std::string directory = entity.directory;
    bool madeDirectory = false;
    if (context.fancyMIME && entities_.size() > 1) {
        std::string title = entity.text("content-description");
        if (title.empty())
            title = entity.text("subject");
        if (!title.empty()) {
            directory = Vek::joinPath(directory, Vek::sanitiseDirectoryName(title));
            madeDirectory = !folder().exists(directory);
            folder().makeFolders(directory);
        }
    }
    const std::string start = parseParameters(entity.header("content-type")).get("start");
    const bool digest = entity.contentType() == "multipart/digest";
    MIMEEntity& part = entities_.emplace_back();
    MIMEBoundarybuf::Finish finish = stream.finishPart();
    bool first = true;
    std::string written;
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
        chooseName(part, !appleDouble || first);
        if (part.delimitedBody)
            stream.finishPart();
        part.state = MIMEEntity::State::Body;
        written = decodeBody(part, stream, Place{true, appleDouble && first});
        part.state = MIMEEntity::State::Record;
        if (root && !written.empty()) {
            // The root document: the part the start parameter names, else the first HTML part.
            if (!start.empty() && part.header("content-id") == start)
                *root = written;
            else if (root->empty() && part.contentType() == "text/html")
                *root = written;
            links_.add(part, written);
        }
        if (part.delimitedBody)
            stream.finishPart();
        first = false;
        finish = stream.finishPart();
    }
    // The input ended, or an enclosing multipart went on, before the closing delimiter: the
    // last part may have lost its end.
    if (finish == MIMEBoundarybuf::Finish::Exhausted || finish == MIMEBoundarybuf::Finish::Cut)
        warnIncomplete(written);
    if (part.bodies != 0)
        ++entity.bodies;
    else if (madeDirectory && context.cleanupMIME) {
        try {
            folder().remove(directory);
        } catch (const Vek::Error&) {
            // Not empty after all: it stays.
        }
    }
    entities_.pop_back();
    --context.depth;
    return written;
}

std::string MIMEDecoder::writeBody(MIMEEntity& entity, std::streambuf& body, const std::string& contentType)
{
    ++entity.bodies;
    // Another job may have taken the free name since it was chosen.
    if (entity.freshPath)
        entity.path = folder().reserveUniquePath(entity.path);
    Vek::writeFile(body, folder(), entity.path);
    // A part without a content type reports none, so that no extension is made up for it.
    entity.path = reportFile(entity.path, entity.has("content-type") ? contentType : std::string(), !context.fancyMIME);
    return entity.path;
}

void MIMEDecoder::scanText(MIMEEntity& entity, std::streambuf& body, MIMEBoundarybuf& stream, bool inMultipart,
                           const std::string& charset)
{
    MIMEChildren children = childrenOf();
    MIMETextBody text(*this, shownPage(), [&](Decoder& block) { children.runBlock(block, entity.directory); });
    text.scan(entity, body, stream, inMultipart, entities_.front().header("subject"), charset);
}

[[gnu::noinline]] std::string MIMEDecoder::textBody(MIMEEntity& entity, std::streambuf& body, MIMEBoundarybuf& stream,
                                                     bool inMultipart, const std::string& type, Handler handler)
{
    // Text shown in the page goes into it in UTF-8, the page's encoding; files stay as sent.
    const std::string charset = parseParameters(entity.header("content-type")).get("charset");
    MIMEPage* const page = shownPage();
    if (handler == Handler::RichText) {
        Charsetstreambuf utf8(&body, entity.generatedName && page ? charset : std::string());
        RichTextstreambuf html(&utf8);
        if (!entity.generatedName)
            return writeBody(entity, html, "text/html");
        if (page) {
            ++entity.bodies;
            page->show(html);
        } else {
            Vek::drain(html);
        }
        return {};
    }
    if (entity.generatedName && handler == Handler::Text) {
        scanText(entity, body, stream, inMultipart, charset);
        return {};
    }
    if (entity.generatedName) {
        MIMETextBody(*this, page, {}).showHTML(entity, body, stream, inMultipart, charset);
        return {};
    }
    // Its line ends were made the platform's below the transfer decoding.
    return writeBody(entity, body, handler == Handler::Text ? type : std::string("text/html"));
}

[[gnu::noinline]] void MIMEDecoder::childBody(MIMEEntity& entity, std::streambuf& body, Handler handler, Place place)
{
    MIMEChildren children = childrenOf();
    if (handler == Handler::BinHex) {
        BinHexDecoder binHex(*this, &body, 0);
        children.run(binHex, entity.directory);
    } else if (handler == Handler::AppleFile && place.appleDoubleHeader) {
        // The header of an AppleDouble pair names the file its data part is written to.
        AppleDoubleDecoder header(*this, &body, 0);
        header.outputPath = Vek::splitPath(entity.path).name;
        children.run(header, entity.directory);
    } else if (handler == Handler::AppleFile) {
        AppleSingleDecoder single(*this, &body, 0);
        children.run(single, entity.directory);
    } else {
        const MIMEParameters type = parseParameters(entity.header("content-type"));
        const int number = decimal(type.get("number"));
        const int total = decimal(type.get("total"));
        // The fragment goes with the fields of the mail that carries it.
        SegmentedMIMEDecoder fragment(*this, &body, entities_.front().lines, type.get("id"),
                                      static_cast<std::uint32_t>(std::max(number, 0)),
                                      static_cast<std::uint32_t>(std::max(total, 0)));
        children.run(fragment, entity.directory);
        if (context.fancyMIME && page_ && fragment.completedPost())
            page_->write("<BR><HR>Partial MIME message " + std::to_string(number) + " of " + std::to_string(total) +
                         " was found and decoded.<BR>");
        children.noteSegment(fragment);
    }
    ++entity.bodies;
}

void MIMEDecoder::nestedMessage(MIMEEntity& entity, std::streambuf& body)
{
    enter();
    MIMEDecoder nested(*this, &body, 0);
    nested.directory_ = entity.directory;
    nested.decode();
    // The nested message has a page of its own; this page links to it.
    if (context.fancyMIME && page_ && !related_ && !nested.decodedName.empty())
        page_->addFile(nested.decodedName, "message/rfc822");
    ++entity.bodies;
    --context.depth;
}

void MIMEDecoder::startPage(MIMEEntity& message, bool withHead)
{
    std::string title = message.text("subject");
    if (title.empty())
        title = Vek::messageText("nosubject");
    // A folder of its own, also when a job decoding beside it takes a mail of the same subject.
    const std::string directory =
        folder().makeUniqueFolder(Vek::joinPath(directory_, Vek::sanitiseDirectoryName(title)));
    message.directory = directory;
    page_ = std::make_unique<MIMEPage>(context.folder, directory, title, message.headers, withHead);
}

void MIMEDecoder::finishPage(MIMEEntity& message)
{
    if (!page_)
        return;
    std::unique_ptr<MIMEPage> page = std::move(page_);
    if (!context.fancyMIME)
        return;
    page->finish();
    if (context.cleanupMIME && message.bodies == 0) {
        try {
            folder().remove(page->path());
            folder().remove(page->directory());
        } catch (const Vek::Error&) {
            // Something else is in the directory: it stays.
        }
        return;
    }
    reportFile(page->path(), MIMEPage::kContentType, true);
}

std::string MIMEDecoder::readRelated(MIMEEntity& entity, MIMEBoundarybuf& stream)
{
    const std::size_t first = htmlFiles.size();
    std::string root;
    std::string written;
    related_ = true;
    try {
        written = readParts(entity, stream, false, &root);
    } catch (...) {
        related_ = false;
        throw;
    }
    related_ = false;
    if (page_)
        page_->close();
    // The documents of earlier multiparts were rewritten when those ended.
    links_.apply(folder(), std::vector<std::string>(htmlFiles.begin() + static_cast<std::ptrdiff_t>(first), htmlFiles.end()),
                 page_ ? page_->path() : std::string(), root);
    if (!page_)
        return written;
    if (context.fancyMIME) {
        page_->reopen();
        if (!root.empty())
            page_->addFile(root, "text/html");
    } else {
        page_->redirect(root.empty() ? std::string() : page_->linkTo(root));
        reportFile(page_->path(), MIMEPage::kContentType, true);
    }
    return written;
}
