// Decodes an AppleSingle file: one file: the entries of a Macintosh file, data fork included.
#include "AppleSingleDecoder.h"

#include "VekFileSystem.h"
#include "VekMacintoshFile.h"
#include "Vekrewindstreambuf.h"

#include <array>
#include <cstdint>

bool AppleSingleDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    std::array<unsigned char, 4> magic{};
    if (input.sgetn(reinterpret_cast<char*>(magic.data()), 4) != 4)
        return false;
    const std::uint32_t value =
        std::uint32_t{magic[0]} << 24 | std::uint32_t{magic[1]} << 16 | std::uint32_t{magic[2]} << 8 | magic[3];
    return value == Vek::MacintoshFile::kAppleSingleMagic;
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
