// Decodes an AppleSingle file: one file: the entries of a Macintosh file, data fork included.
#include "AppleSingleDecoder.h"

#include "VekFileSystem.h"
#include "VekMacintoshFile.h"
#include "Vekrewindstreambuf.h"


bool AppleSingleDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    return Vek::MacintoshFile::startsWithMagic(input, Vek::MacintoshFile::kAppleSingleMagic);
}

void AppleSingleDecoder::decode()
{
    Vek::MacintoshFile file;
    if (!outputPath.empty())
        file.open(outputPath);
    file.read(*source, Vek::MacintoshFile::Forks::Copy, [this](const std::string& realName) {
        return Vek::MacintoshFile::uniquePath(Vek::sanitiseFileName(realName.empty() ? fallbackName() : realName));
    });
    file.ensureDataFile();
    file.save();
    reportFile(file.path(), "", true);
}

std::string AppleSingleDecoder::fallbackName() const
{
    // Without a real-name entry: the input's name without its extension (photo.as gives photo).
    return Vek::splitExtension(inputName).stem;
}
