// Decodes an AppleSingle file: one file: the entries of a Macintosh file, data fork included.
#include "AppleSingleDecoder.h"

#include "VekFileSystem.h"
#include "VekMacintoshFile.h"
#include "Vekrewindstreambuf.h"

#include <exception>


bool AppleSingleDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    return Vek::MacintoshFile::startsWithMagic(input, Vek::MacintoshFile::kAppleSingleMagic);
}

void AppleSingleDecoder::decode()
{
    Vek::MacintoshFile file(context.folder);
    if (!outputPath.empty())
        file.open(outputPath);
    std::string reserved;
    try {
        file.read(*source, Vek::MacintoshFile::Forks::Copy, [&](const std::string& realName) {
            reserved =
                Vek::MacintoshFile::reserveUniquePath(Vek::sanitiseFileName(realName.empty() ? fallbackName() : realName), &folder());
            return reserved;
        });
    } catch (...) {
        // A name taken for a file whose data never came: its empty place goes.
        try {
            if (!reserved.empty() && folder().exists(reserved) && folder().fileSize(reserved) == 0)
                folder().remove(reserved);
        } catch (const std::exception&) {
            // The error in flight is the one to tell.
        }
        throw;
    }
    file.ensureDataFile();
    file.save();
    reportFile(file.path(), "", true);
}

std::string AppleSingleDecoder::fallbackName() const
{
    // Without a real-name entry: the input's name without its extension (photo.as gives photo).
    return Vek::splitExtension(context.inputName).stem;
}
