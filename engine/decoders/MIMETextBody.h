// The texts of a message as its page shows them: plain text escaped line by line with the encoded
// objects in it decoded, HTML quieted, both in UTF-8.
#pragma once

#include <functional>
#include <streambuf>
#include <string>

class Decoder;
class MIMEBoundarybuf;
class MIMEPage;
struct MIMEEntity;

class MIMETextBody {
public:
    // Runs the decoder of an encoded object found in a text.
    using RunBlock = std::function<void(Decoder& block)>;

    // page: where the texts are shown; null when they are only read (for the objects in them).
    // parent: the decoder the decoders of the objects are made under.
    MIMETextBody(Decoder& parent, MIMEPage* page, RunBlock runBlock)
        : parent_(parent), page_(page), runBlock_(std::move(runBlock))
    {
    }

    // The lines of a plain text, escaped into the page, with the encoded objects among them (UU,
    // BinHex, yEnc, split or whole) decoded. The text of a single-part message (body is stream,
    // outside a multipart) ends where the next message's header begins. subject: the mail's, which
    // may number a split post; charset: of the text. Every block of text shown and every object
    // decoded counts as one of the entity's bodies.
    void scan(MIMEEntity& entity, std::streambuf& body, MIMEBoundarybuf& stream, bool inMultipart,
              const std::string& subject, const std::string& charset);
    // HTML with a generated name: shown in the page, otherwise dropped.
    void showHTML(MIMEEntity& entity, std::streambuf& body, MIMEBoundarybuf& stream, bool inMultipart,
                  const std::string& charset);

private:
    Decoder& parent_;
    MIMEPage* page_;
    RunBlock runBlock_;
};
