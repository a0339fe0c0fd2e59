// The decoder base: the settings every nested decoder inherits, and format detection.
#pragma once

#include "Coder.h"
#include "DecodeContext.h"

#include <memory>
#include <string>

namespace Vek {
class rewindstreambuf;
} // namespace Vek

class Decoder : public Coder {
public:
    // Writes into the current directory: for tests and tools that write where they run.
    explicit Decoder(const std::string& path);
    Decoder(const std::string& path, DecodeContext context);
    Decoder(Decoder& parent, const std::string& path);
    Decoder(Decoder& parent, std::streambuf* buffer, std::uint64_t size);

    // Detects the format of the object at the source and decodes it with that format's decoder,
    // then the objects after it, until only white space (or padding) is left.
    virtual void decode();

    // Where detection looks: each place asks only the rows of the detection table that apply
    // there, in the table's order.
    enum class Where {
        Input,        // a whole input, or what follows an object in it
        Text,         // a line of mail text, where encoded blocks start
        NumberedText, // the same under a subject that numbers a segment of a split post
        Decompressed, // the start of a decompressed stream, where only an archive is unpacked
    };
    // A row of the detection table: a format's test and the making of its decoder.
    struct Format;
    // The first row for where whose test accepts input; null when none does.
    static const Format* detect(Vek::rewindstreambuf& input, Where where);
    // The row's decoder, a child of parent reading from input; subject numbers the segment in
    // NumberedText.
    static std::unique_ptr<Decoder> decoderFor(const Format& format, Decoder& parent, std::streambuf* input,
                                               Where where, const std::string& subject = {});

    // Reports a finished file and remembers its final path in decodedName.
    std::string reportFile(const std::string& path, const std::string& contentType, bool open);

    // The folder this decoder writes into.
    const Vek::OutputFolder& folder() const { return *context.folder; }

    DecodeContext context;
    std::string decodedName;

private:
    // Detects and decodes one object; false when nothing but padding was left, or nothing could
    // be read after it.
    bool decodeObject(bool first);
};
