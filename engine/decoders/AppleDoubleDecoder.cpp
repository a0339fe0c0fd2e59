// Decodes an AppleDouble file: the header file of a Macintosh file whose data fork travels apart.
#include "AppleDoubleDecoder.h"

#include "VekMacintoshFile.h"
#include "Vekrewindstreambuf.h"

bool AppleDoubleDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    return Vek::MacintoshFile::startsWithMagic(input, Vek::MacintoshFile::kAppleDoubleMagic);
}

std::string AppleDoubleDecoder::fallbackName() const
{
    return context.inputName.starts_with("._") ? context.inputName.substr(2) : context.inputName;
}
