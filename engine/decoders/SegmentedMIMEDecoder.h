// One fragment of a message sent as several "message/partial" mails.
#pragma once

#include "SegmentedDecoder.h"

#include <string>
#include <vector>

class SegmentedMIMEDecoder : public SegmentedDecoder {
public:
    // headerLines: the carrying message's fields, unfolded, as read. A fragment without an id
    // or a number is refused before anything is stored.
    SegmentedMIMEDecoder(Decoder& parent, std::streambuf* input, std::vector<std::string> headerLines,
                         const std::string& id, std::uint32_t number, std::uint32_t total);

protected:
    // The carrying message's fields that do not describe the enclosed one, and a subject line.
    void writePrologue(std::streambuf& out) override;
    // The first fragment contributes the enclosed message's own known fields.
    void appendSegment(std::uint32_t index, std::streambuf& segment, std::streambuf& out) override;

private:
    std::vector<std::string> headerLines_;
    std::string identity_;
};
