// Decodes an AppleDouble file: the header file of a Macintosh file whose data fork travels apart.
#include "AppleDoubleDecoder.h"

#include "VekFileSystem.h"
#include "VekMacintoshFile.h"
#include "Vekrewindstreambuf.h"

#include <array>
#include <cstdint>

bool AppleDoubleDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    std::array<unsigned char, 4> magic{};
    if (input.sgetn(reinterpret_cast<char*>(magic.data()), 4) != 4)
        return false;
    const std::uint32_t value =
        std::uint32_t{magic[0]} << 24 | std::uint32_t{magic[1]} << 16 | std::uint32_t{magic[2]} << 8 | magic[3];
    return value == Vek::MacintoshFile::kAppleDoubleMagic;
}

void AppleDoubleDecoder::decode()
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

std::string AppleDoubleDecoder::fallbackName() const
{
    // Without a real-name entry: the input's name without its "._" (._notes gives notes).
    return inputName.starts_with("._") ? inputName.substr(2) : inputName;
}
