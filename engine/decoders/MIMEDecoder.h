// Decodes MIME messages: walks their structure (headers, multiparts nested to any depth, cut by
// MIMEBoundarybuf's delimiter stack) and hands each body on: MIMEPartName names it, MIMEBodyFilters
// decodes it, MIMETextBody shows it in the MIMEPage, MIMEChildren runs the decoder of its type,
// MIMERelatedLinks points a related message's links at its files.
#pragma once

#include "Decoder.h"
#include "MIMEChildren.h"
#include "MIMEEntity.h"
#include "MIMEPage.h"
#include "MIMERelatedLinks.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

class MIMEBoundarybuf;

namespace Vek {
class rewindstreambuf;
}

class MIMEDecoder : public Decoder {
public:
    // Multiparts and attached messages nested deeper than this stop with an error.
    static constexpr int kMaxDepth = 200;

    MIMEDecoder(Decoder& parent, std::streambuf* input, std::uint64_t size);

    // The input starts with a message's header block.
    static bool test(Vek::rewindstreambuf& input);

    // Decodes every message of the input, one after the other.
    void decode() override;
    // Also remembers HTML files, whose links the page of a related message rewrites.
    std::string fileDecoded(const Vek::OutputFolder& folder, const std::string& path, const std::string& contentType,
                            bool open) override;

    // The final paths of the "text/html" files written so far.
    std::vector<std::string> htmlFiles;

private:
    // How a body is read, by its content type.
    enum class Handler {
        Attachment, // written as a file
        Text,       // plain text: shown in the page, or written as a file when it has a name
        RichText,   // text/richtext, turned into HTML
        Html,
        Multipart,
        Related,     // multipart/related: its HTML's links point at the files of its parts
        AppleDouble, // multipart/appledouble: a header part and a data part for one file
        AppleFile,   // application/applefile: AppleSingle, or the header of an AppleDouble pair
        BinHex,
        Nested,  // message/rfc822
        Partial, // message/partial: one fragment of a message split over several mails
    };
    // Where a body stands.
    struct Place {
        bool inMultipart = false;
        // The body is the header part of a "multipart/appledouble" pair.
        bool appleDoubleHeader = false;
    };

    static Handler handlerFor(const std::string& type);

    void readMessage(MIMEBoundarybuf& stream);
    // Names the entity; the parts of an AppleDouble pair describe one file and only the first
    // one's name is made unique.
    void chooseName(MIMEEntity& entity, bool unique = true);
    // Each returns the path of the last file written for the body ("" when none was).
    std::string decodeBody(MIMEEntity& entity, MIMEBoundarybuf& stream, Place place);
    std::string decodeLeaf(MIMEEntity& entity, MIMEBoundarybuf& stream, Place place, const std::string& type,
                           Handler handler);
    // With root, the parts are those of a related multipart: their files are noted for the
    // links and root receives the root document's path.
    std::string readParts(MIMEEntity& entity, MIMEBoundarybuf& stream, bool appleDouble, std::string* root = nullptr);
    std::string readRelated(MIMEEntity& entity, MIMEBoundarybuf& stream);
    std::string textBody(MIMEEntity& entity, std::streambuf& body, MIMEBoundarybuf& stream, bool inMultipart,
                         const std::string& type, Handler handler);
    void childBody(MIMEEntity& entity, std::streambuf& body, Handler handler, Place place);
    // Reads a UU part up to its begin line, whose name the part takes when its headers give
    // none; false, nothing read, without a begin line.
    bool uuBody(MIMEEntity& entity, MIMEBoundarybuf& stream);
    std::string writeBody(MIMEEntity& entity, std::streambuf& body, const std::string& contentType);
    // Says that the file at path (the input, when "") lost its end.
    void warnIncomplete(const std::string& path);
    // Plain text: shown in the page, with the encoded objects in it decoded.
    void scanText(MIMEEntity& entity, std::streambuf& body, MIMEBoundarybuf& stream, bool inMultipart,
                  const std::string& charset = {});
    // The page the texts of the message being read are shown in; null without one.
    MIMEPage* shownPage() const { return context.fancyMIME ? page_.get() : nullptr; }
    void nestedMessage(MIMEEntity& entity, std::streambuf& body);
    void enter();
    // The children's files go into the page unless the parts of a related multipart are read.
    MIMEChildren childrenOf() { return MIMEChildren(*this, context.fancyMIME && !related_ ? page_.get() : nullptr); }
    void startPage(MIMEEntity& message, bool withHead);
    void finishPage(MIMEEntity& message);

    std::deque<MIMEEntity> entities_;
    // The input is not the body of a part of another message.
    bool ownInput_ = true;
    // The input is an mbox folder: "From " lines part its mails.
    bool mbox_ = false;
    // The directory the messages of this decoder go into, relative to the current directory.
    std::string directory_;
    // The page of the message being read, with fancy MIME on (or for a related message).
    std::unique_ptr<MIMEPage> page_;
    // The parts of a "multipart/related" are being read: their files are not listed one by one.
    bool related_ = false;
    // The name the last incomplete warning gave.
    std::string lastIncomplete_;
    // The bytes of documents the related links of a mail may read; a nested message uses its
    // mail's.
    std::uint64_t ownRewriteBudget_ = MIMERelatedLinks::kBudget;
    MIMERelatedLinks links_;
};
