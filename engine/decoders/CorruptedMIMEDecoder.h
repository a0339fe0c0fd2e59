// Decodes a damaged or plain mail line by line: parts found by their header lines and encoded blocks.
#pragma once

#include "Decoder.h"

#include <memory>
#include <string>

class MIMEBoundarybuf;
class MIMEPage;

namespace Vek {
class rewindstreambuf;
}

class CorruptedMIMEDecoder : public Decoder {
public:
    // The folder that collects what is found, in the decoder's folder.
    static constexpr const char* kFolder = "MIME Attachments";
    // Fields are read in pieces of at most this many characters, continuation lines included.
    static constexpr std::size_t kFieldBudget = 4096;

    CorruptedMIMEDecoder(Decoder& parent, std::streambuf* input, std::uint64_t size);
    ~CorruptedMIMEDecoder() override;

    // The input starts with a block of 7-bit lines, each shorter than 999 characters, ended by an
    // empty line or the end of the input.
    static bool test(Vek::rewindstreambuf& input);

    // Reads the input to its end; what is found goes into a fresh "MIME Attachments" folder.
    void decode() override;
    // With fancy MIME on, also lists the file in the page.
    std::string fileDecoded(const Vek::OutputFolder& folder, const std::string& path, const std::string& contentType,
                            bool open) override;

private:
    class Forwarder;

    // Reads a line and the continuation lines that follow it; raw receives every byte taken.
    std::string readField(MIMEBoundarybuf& lines, std::string& raw);
    void readLines(MIMEBoundarybuf& lines);
    // The header block starts with first; ended tells that its empty line was read already.
    void decodePart(MIMEBoundarybuf& lines, const std::string& first, bool ended);
    // Runs the decoder whose test accepts the input at this line; false when none does.
    bool decodeEncodedBlock(Vek::rewindstreambuf& probe);
    void writePage(const std::string& text);

    std::unique_ptr<Forwarder> forwarder_;
    // With fancy MIME on, while the input is read.
    std::unique_ptr<MIMEPage> page_;
    bool pageHasText_ = false;
    // Header lines go into the page until the first part is met.
    bool showHeaders_ = true;
    std::string subject_;
    // The input is an mbox folder: a "From " line also ends a part.
    bool mbox_ = false;
    // A part marker met in the text: it numbers the next encoded block in place of the subject.
    std::string marker_;
};
