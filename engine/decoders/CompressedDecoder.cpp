// What the decoders of compressed files share: a TAR archive compressed by XZ, Zstandard or bzip2
// gives its members, as tar -xf does; anything else becomes one file named after the input.
#include "CompressedDecoder.h"

#include "Decompressingstreambuf.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekIncompleteFiles.h"
#include "VekOverlappedWriter.h"
#include "VekStreams.h"
#include "Vekfilebuf.h"
#include "Vekrewindstreambuf.h"

#include <cctype>
#include <cerrno>

std::string CompressedDecoder::extract(std::streambuf& data, const std::string& name, bool archives)
{
    Vek::rewindstreambuf peek(&data);
    const Format* archive = nullptr;
    if (archives) {
        try {
            archive = detect(peek, Where::Decompressed);
        } catch (const Vek::InternalError&) {
            // Damage in the first block: it is written as a file, which keeps what came before
            // the damage, and the damage is reported from there (the stream fails again).
        }
    }
    peek.stopRecording();
    if (archive) {
        decoderFor(*archive, *this, &peek, Where::Decompressed)->decode();
        // An archive that ends with its end blocks has read everything; one without them ended
        // with the data. Either way the stream is read to its end, for its checks.
        Vek::drain(peek);
        return {};
    }
    // A stream refused before its first byte (its window too large for the memory limit, say)
    // fails here, before there is a file: an empty one would pass for its content. One cut
    // before its first byte gives its file and the warning, as any cut one does.
    if (peek.replayLeft() == 0) {
        try {
            data.sgetc();
        } catch (const Vek::InternalError& error) {
            if (error.key() != "prematureeoferror")
                throw;
        }
    }
    const std::unique_ptr<Vek::OutputFile> file = folder().createFile(name);
    Vek::OutputFile& out = *file;
    bool ended = false;
    cut_ = false;
    try {
        if (dynamic_cast<Decompressingstreambuf*>(&data) != nullptr) {
            // Its windows last long enough to be written while the next is decoded; the bytes
            // the tests read come first, from the recording.
            const std::string head = peek.takeReplay();
            if (out.sputn(head.data(), static_cast<std::streamsize>(head.size())) !=
                static_cast<std::streamsize>(head.size()))
                VEK_THROW(Vek::WriteError);
            Vek::copyOverlapped(peek, out, &ended, Decompressingstreambuf::kWindows);
        } else {
            Vek::copy(peek, out, &ended);
        }
    } catch (const Vek::InternalError& error) {
        // A download cut short still gave what it holds: the file stays, with a warning.
        if (error.key() != "prematureeoferror")
            throw;
        cut_ = ended = true;
    }
    if (!ended)
        VEK_THROW(Vek::WriteError);
    out.commit();
    return out.path();
}

void CompressedDecoder::warnIfCut()
{
    if (cut_)
        warning(Vek::formatText("incompletewarning", {decodedName}));
}

void CompressedDecoder::decodeStreams(Decompressingstreambuf& data, const std::string& name, const char* checkName)
{
    std::string path;
    // Files left half-written before this input are not for it to speak of.
    std::vector<Vek::IncompleteFile> before = folder().incompleteFiles().take();
    try {
        path = extract(data, name);
    } catch (const Vek::InternalError& error) {
        // An archive cut by the damage: the damage is the cause to report.
        if (data.damaged()) {
            folder().incompleteFiles().restore(std::move(before));
            data.throwDamage();
        }
        if (error.key() != "prematureeoferror") {
            folder().incompleteFiles().restore(std::move(before));
            throw;
        }
        // An archive whose download stopped: the members that came stay, and so does the one it
        // cut, named, as a single file cut short is.
        std::vector<Vek::IncompleteFile> cut = folder().incompleteFiles().take();
        folder().incompleteFiles().restore(std::move(before));
        for (const Vek::IncompleteFile& file : cut) {
            reportFile(belowFolder(file.path()), "", true);
            warning(Vek::formatText("incompletewarning", {decodedName}));
        }
        if (cut.empty())
            warning(Vek::formatText("incompletewarning", {context.inputName}));
        return;
    }
    folder().incompleteFiles().restore(std::move(before));
    // An archive whose last member the damage cut short, kept and said incomplete: the same.
    if (path.empty() && data.damaged())
        data.throwDamage();
    if (!path.empty())
        reportFile(path, "", true);
    warnIfCut();
    if (data.damaged()) {
        // As xz -d and bzip2 -d report it, a failed check or damaged data; nothing after it can be
        // followed, so the rest of the input is passed over.
        Vek::drain(*source);
        warning(Vek::formatText("damagedwarning", {checkName, path.empty() ? context.inputName : decodedName, data.damage()}));
        return;
    }
    // A damaged download must not pass as a clean one: what came stays, with a warning.
    if (data.checkFailures() != 0)
        warning(Vek::formatText("integritywarning", {checkName, path.empty() ? context.inputName : decodedName}));
    if (data.trailingData())
        ignoreTrailingData();
}

std::string CompressedDecoder::belowFolder(const std::string& path) const
{
    const std::string& here = folder().path();
    const std::string below = here.ends_with('/') ? here : here + "/";
    if (path.size() > below.size() && path.compare(0, below.size(), below) == 0)
        return path.substr(below.size());
    return path;
}

std::string CompressedDecoder::nameWithout(std::initializer_list<const char*> suffixes) const
{
    const auto endsWith = [&](const std::string& suffix) {
        if (context.inputName.size() <= suffix.size())
            return false;
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            const auto a = static_cast<unsigned char>(context.inputName[context.inputName.size() - suffix.size() + i]);
            if (std::tolower(a) != static_cast<unsigned char>(suffix[i]))
                return false;
        }
        return true;
    };
    for (const char* suffix : suffixes) {
        if (endsWith(suffix))
            return context.inputName.substr(0, context.inputName.size() - std::string(suffix).size());
    }
    const std::size_t dot = context.inputName.rfind('.');
    return dot != std::string::npos && dot > 0 ? context.inputName.substr(0, dot) : context.inputName;
}

void CompressedDecoder::ignoreTrailingData()
{
    Vek::drain(*source);
    warning(Vek::formatText("trailingdatawarning", {context.inputName}));
}
