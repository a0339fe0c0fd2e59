// The texts of a message as its page shows them: plain text escaped line by line with the encoded
// objects in it decoded, HTML quieted, both in UTF-8.
#include "MIMETextBody.h"

#include "CharsetConverter.h"
#include "Charsetstreambuf.h"
#include "Decoder.h"
#include "EncodedBlocks.h"
#include "HTMLText.h"
#include "MIMEBoundarybuf.h"
#include "MIMEEntity.h"
#include "MIMEPage.h"
#include "QuietHTML.h"
#include "SubjectNumbering.h"
#include "Textstreambuf.h"
#include "VekStreams.h"
#include "VekText.h"
#include "Vekrewindstreambuf.h"

#include <memory>

namespace {

// Text lines are looked at in pieces of this many characters.
constexpr std::size_t kTextLineLimit = 4096;

} // namespace

void MIMETextBody::scan(MIMEEntity& entity, std::streambuf& body, MIMEBoundarybuf& stream, bool inMultipart,
                        const std::string& subject, const std::string& charset)
{
    // Any text but a single-part message's is read to its end through a line reader of its own,
    // which can take lines back.
    const bool untilHeader = !inMultipart && &body == &stream;
    std::unique_ptr<MIMEBoundarybuf> own;
    MIMEBoundarybuf* lines = &stream;
    if (!untilHeader) {
        own = std::make_unique<MIMEBoundarybuf>(&body, false);
        lines = own.get();
    }
    // Without a numbered subject only a line that starts like a begin line or a banner can start
    // an object: the others are not looked at by the tests.
    const bool numbered = SubjectNumbering::parse(subject).has_value();
    // uuenview's "_=_ Part 001 of 003 of file NAME" line numbers the block below it.
    std::string marker;
    const bool show = page_ != nullptr;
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
            if (std::unique_ptr<Decoder> block = findEncodedBlock(parent_, probe, marker.empty() ? subject : marker)) {
                marker.clear();
                // The files and notes of the block go below the text before it.
                if (preOpen)
                    page_->write("</PRE>\r\n");
                preOpen = false;
                runBlock_(*block);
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

void MIMETextBody::showHTML(MIMEEntity& entity, std::streambuf& body, MIMEBoundarybuf& stream, bool inMultipart,
                            const std::string& charset)
{
    const bool show = page_ != nullptr;
    if (show)
        ++entity.bodies;
    if (inMultipart || &body != &stream) {
        if (!show) {
            Vek::drain(body);
            return;
        }
        Charsetstreambuf utf8(&body, charset);
        Textstreambuf text(&utf8);
        page_->show(text);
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
