// Runs the decoders a message hands the objects inside it to (BinHex, AppleSingle and AppleDouble,
// message fragments, encoded blocks found in text): their reports pass on, their files are listed
// in the message's page.
#pragma once

#include <string>

class Decoder;
class MIMEPage;
class SegmentedDecoder;

class MIMEChildren {
public:
    // owner: the message's decoder, whose interface the reports pass on to. listing: the page the
    // files and notes go into; null when none do (without fancy MIME, and for the parts of a
    // related multipart, which are not listed one by one).
    MIMEChildren(Decoder& owner, MIMEPage* listing) : owner_(owner), listing_(listing) {}

    // Runs child; its files go into directory (relative to the owner's folder) and the listing.
    void run(Decoder& child, const std::string& directory);
    // run, and the note of a split post's part that did not complete the post.
    void runBlock(Decoder& block, const std::string& directory);
    // Says in the listing that a part of a split post was stored, when it did not complete the post.
    void noteSegment(const SegmentedDecoder& segment);

private:
    class Reports;

    Decoder& owner_;
    MIMEPage* listing_;
};
