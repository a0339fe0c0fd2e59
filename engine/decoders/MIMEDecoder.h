// Decodes MIME messages: headers, multiparts nested to any depth, transfer encodings, and the
// parts of special types handed to their own decoders.
#pragma once

#include "Decoder.h"
#include "MIMEEntity.h"
#include "MIMEPage.h"

#include <map>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class MIMEBoundarybuf;
class SegmentedDecoder;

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

    // The last "message/partial" part's identity and numbering.
    std::string partialId;
    int partialNumber = 0;
    int partialTotal = 0;
    // The final paths of the "text/html" files written so far.
    std::vector<std::string> htmlFiles;

private:
    void readMessage(MIMEBoundarybuf& stream);
    void chooseName(MIMEEntity& entity, bool unique = true);
    void decodeBody(MIMEEntity& entity, MIMEBoundarybuf& stream, bool inMultipart);
    void decodeLeaf(MIMEEntity& entity, MIMEBoundarybuf& stream, bool inMultipart, const std::string& type,
                    int handler);
    // kind: 0 plain text, 1 HTML, 2 rich text.
    void textBody(MIMEEntity& entity, std::streambuf& body, MIMEBoundarybuf& stream, bool inMultipart,
                  const std::string& type, int kind);
    // kind: 0 BinHex, 1 AppleSingle or AppleDouble header, 2 message fragment.
    void childBody(MIMEEntity& entity, std::streambuf& body, int kind);
    // Reads a UU part up to its begin line, whose name the part takes when its headers give
    // none; false, nothing read, without a begin line.
    bool uuBody(MIMEEntity& entity, MIMEBoundarybuf& stream);
    void readParts(MIMEEntity& entity, MIMEBoundarybuf& stream, bool appleDouble, bool related = false);
    void writeBody(MIMEEntity& entity, std::streambuf& body, const std::string& contentType);
    // Says that the file at path (the input, when "") lost its end.
    void warnIncomplete(const std::string& path);
    // The lines of a plain text, escaped into the page when there is one, with the encoded objects
    // among them (UU, BinHex, yEnc, split or whole) decoded.
    // charset: of the text, which goes into the page in UTF-8.
    void scanText(MIMEEntity& entity, std::streambuf& body, MIMEBoundarybuf& stream, bool inMultipart,
                  const std::string& charset = {});
    // Runs the decoder of an encoded block found in text; its files go into directory.
    void decodeEncodedBlock(Decoder& block, const std::string& directory);
    // Says in the page that a part of a split post was stored, when it did not complete the post.
    void noteSegment(const SegmentedDecoder& segment);
    void nestedMessage(MIMEEntity& entity, std::streambuf& body);
    void enter();
    // Runs a decoder of an object inside this message; its files go into directory and the page.
    void runChild(Decoder& child, const std::string& directory);
    void startPage(MIMEEntity& message, bool withHead);
    void finishPage(MIMEEntity& message);
    // HTML with a generated name: shown in the page of a fancy message, otherwise dropped.
    void showHTML(MIMEEntity& entity, std::streambuf& body, MIMEBoundarybuf& stream, bool inMultipart,
                  const std::string& charset);
    void readRelated(MIMEEntity& entity, MIMEBoundarybuf& stream);
    // Points the locations of related parts at their files in the HTML files from htmlFiles[first]
    // on, and in page; returns the files it changed.
    std::vector<std::string> rewriteLinks(const std::string& page, std::size_t first);

    std::deque<MIMEEntity> entities_;
    // The input is not the body of a part of another message.
    bool ownInput_ = true;
    // The input is an mbox folder: "From " lines part its mails.
    bool mbox_ = false;
    // The directory the messages of this decoder go into, relative to the current directory.
    std::string directory_;
    // The name of the current part was made up from its content type.
    bool generatedName_ = false;
    // The part being read is the header part of a "multipart/appledouble" pair.
    bool appleDoubleHeader_ = false;
    // The page of the message being read, with fancy MIME on (or for a related message).
    std::unique_ptr<MIMEPage> page_;
    // The parts of a "multipart/related" are being read: their files are not listed one by one.
    bool related_ = false;
    // "content-location" URLs of the related parts and the files written for them.
    std::map<std::string, std::string> locations_;
    // The file the last body was written to, "" when it was not written.
    std::string lastWritten_;
    // The name the last incomplete warning gave.
    std::string lastIncomplete_;
    // The root document of the last "multipart/related" read.
    std::string relatedRoot_;
    // Rewriting reads a document once for each location. The bytes all the rewriting of a mail
    // may read, shared with the messages nested in it: many parts over large documents cannot take
    // time out of all proportion to the mail.
    static constexpr std::uint64_t kRewriteBudget = std::uint64_t{256} << 20;
    std::uint64_t ownRewriteBudget_ = kRewriteBudget;
    std::uint64_t* rewriteBudget_ = &ownRewriteBudget_;

    friend class ChildReports;
};
