// The decode job procedure: one path at a time, a folder into further jobs, a file into a Decoder.
#include "DecodeJobs.h"

#include "Decoder.h"
#include "Interface.h"
#include "JobListener.h"
#include "StringTable.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekIncompleteFiles.h"
#include "VekOutputFolder.h"
#include "VekTime.h"
#include "VelbrinGlobals.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <sys/stat.h>

namespace {

// The line numbers that the errors caught without a place of their own are reported with.
constexpr int kStandardErrorLine = 222;
constexpr int kUnknownErrorLine = 228;

const std::string& sourceName()
{
    static const std::string name = Vek::splitPath(__FILE__).name;
    return name;
}

void throwIfCancelled()
{
    if (gCancelFlag)
        VEK_THROW(CancelError);
}

// Hands the interface the running job's listener, and takes it back when the decode ends.
class JobBinding {
public:
    JobBinding(Interface& interface, JobListener& listener, bool openDecodedFiles) : interface_(interface)
    {
        interface_.setJob(&listener, openDecodedFiles);
    }
    ~JobBinding() { interface_.setJob(nullptr, false); }
    JobBinding(const JobBinding&) = delete;
    JobBinding& operator=(const JobBinding&) = delete;

private:
    Interface& interface_;
};

// Files and folders are queued; a link to a folder is not, since a link loop would queue jobs
// for ever, and neither are FIFOs, sockets and devices, whose opening can wait for ever.
bool isQueued(const std::string& path)
{
    struct stat own{};
    if (::lstat(path.c_str(), &own) != 0)
        return false;
    if (!S_ISLNK(own.st_mode))
        return S_ISDIR(own.st_mode) || S_ISREG(own.st_mode);
    struct stat target{};
    // A dangling link fails in a job of its own, where the user sees why.
    return ::stat(path.c_str(), &target) != 0 || S_ISREG(target.st_mode);
}

// Put before the name of the folder given in the paths of its entries (see jobName).
constexpr char kFolderMark[] = "/./";

// The path of the folder's entries begin with: the folder with the mark before the name of the
// folder given, unless one is there already.
std::string markedFolder(const std::string& path)
{
    if (path.find(kFolderMark) != std::string::npos)
        return path;
    const std::string absolute = absolutePath(path);
    const Vek::PathParts parts = Vek::splitPath(absolute);
    // "/" has no name to keep; its entries are named on their own.
    if (parts.name.empty() || !absolute.starts_with('/'))
        return absolute;
    return parts.directory.ends_with('/') ? parts.directory + "./" + parts.name
                                          : parts.directory + kFolderMark + parts.name;
}

} // namespace

std::string jobName(const std::string& path)
{
    const std::size_t mark = path.find(kFolderMark);
    if (mark == std::string::npos || path == kStandardInput)
        return Vek::splitPath(path).name;
    return path.substr(mark + std::strlen(kFolderMark));
}

bool isFolderJob(const std::string& path)
{
    return path != kStandardInput && Vek::isDirectory(path);
}

std::string absolutePath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // Without a current directory the path stays as it is and fails, if at all, in its job.
    if (path.empty() || error)
        return path;
    return Vek::normalisePath(absolute.lexically_normal().string());
}

DecodeJobs::DecodeJobs(JobListener& listener, AddJob addJob, ClearQueue clearQueue)
    : DecodeJobs(listener, std::move(addJob), std::move(clearQueue), velbrinInterface())
{
}

DecodeJobs::DecodeJobs(JobListener& listener, AddJob addJob, ClearQueue clearQueue, Interface& interface)
    : listener_(listener), addJob_(std::move(addJob)), clearQueue_(std::move(clearQueue)), interface_(interface)
{
}

JobOutcome DecodeJobs::process(const std::string& path, const Preferences& preferences)
{
    const std::string name = Vek::splitPath(path).name;
    if (name == "." || name == "..")
        return JobOutcome::Skipped;

    // A job that ends early: the file it was writing goes when nothing more can come of it.
    bool removeIncomplete = false;
    Vek::clearWriteFailure();
    folder_.reset();
    const auto takeIncomplete = [this] {
        return folder_ ? folder_->incompleteFiles().take() : std::vector<Vek::IncompleteFile>{};
    };
    try {
        throwIfCancelled();
        listener_.jobStarted(path);
        // "-" is the standard input, even beside a folder of that name.
        if (path != kStandardInput && Vek::isDirectory(path))
            expandFolder(path);
        else
            decodeFile(path, preferences);
        throwIfCancelled();
        // Files that a decoder gave up on inside the job, and left as they were, stay.
        takeIncomplete();
        listener_.jobComplete(path);
        return JobOutcome::Complete;
    } catch (const CancelError& error) {
        listener_.errorLine(error.what());
        removeIncomplete = true;
    } catch (const Vek::InternalError& error) {
        // Folders hold pictures and earlier outputs too: not a failure, but said.
        if (error.key() == "unknownformaterror" && path.find(kFolderMark) != std::string::npos && !gCancelFlag) {
            takeIncomplete();
            listener_.noteLine(Vek::formatText("nothingtodecode", {jobName(path)}));
            listener_.jobComplete(path);
            return JobOutcome::Complete;
        }
        listener_.errorLine(error.what());
        // A full disk or a failed write, not damaged input: what was written is not worth keeping.
        removeIncomplete = dynamic_cast<const Vek::OSError*>(&error) != nullptr || error.key() == "writeerror";
    } catch (const Vek::Error& error) {
        listener_.errorLine(error.what());
    } catch (const std::exception& error) {
        listener_.errorLine(Vek::formatText("stderror", {kStandardErrorLine, sourceName(), error.what()}));
    } catch (...) {
        listener_.errorLine(Vek::formatText("unknownerror", {kUnknownErrorLine, sourceName()}));
    }
    for (const Vek::IncompleteFile& file : takeIncomplete()) {
        if (!removeIncomplete)
            continue;
        try {
            file.remove();
            listener_.errorLine(Vek::formatText("partialfileremoved", {shownPath(file.path())}));
        } catch (const Vek::Error& error) {
            listener_.errorLine(error.what());
        }
    }
    // Emptied before the aborted call, so that whoever is told of it never sees a queued job start.
    if (gCancelFlag && clearQueue_)
        clearQueue_();
    listener_.jobAborted(path);
    return JobOutcome::Aborted;
}

void DecodeJobs::expandFolder(const std::string& path)
{
    std::vector<std::string> entries = Vek::listDirectory(path);
    // Byte order of the names, whatever the locale: the same run decodes in the same order.
    std::sort(entries.begin(), entries.end());
    const std::string marked = markedFolder(path);
    for (const std::string& entry : entries) {
        // Sub-folders are expanded when their own job comes up.
        if (isQueued(entry) && addJob_)
            addJob_(Vek::joinPath(marked, Vek::splitPath(entry).name));
        throwIfCancelled();
    }
}

void DecodeJobs::decodeFile(const std::string& path, const Preferences& preferences)
{
    // Made absolute: the log and a later deletion name it whatever the current directory is.
    const bool standardInput = path == kStandardInput;
    const std::string input = standardInput ? "/dev/stdin" : absolutePath(path);
    const std::string name = standardInput ? path : Vek::splitPath(input).name;
    // The standard input, a pipe, a terminal or a process substitution (/dev/fd/63) has no folder
    // of its own to write beside, even where it leads to a regular file: its outputs go to the
    // current directory instead, and it is never deleted.
    struct stat status{};
    const bool regularInput = !standardInput && !input.starts_with("/dev/") && !input.starts_with("/proc/") &&
                              ::stat(input.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    {
        std::shared_ptr<const Vek::OutputFolder> top;
        if (preferences.useDecodeDirectory) {
            Vek::makeDirectories(preferences.decodeDirectory);
            top = Vek::OutputFolder::open(preferences.decodeDirectory);
        } else if (regularInput) {
            top = Vek::OutputFolder::open(Vek::splitPath(input).directory);
        } else {
            top = Vek::OutputFolder::current();
        }
        folder_ = top;
        // Bound before the timestamped folder is made: the log names files from the output
        // folder, with the timestamped folder in front.
        outputDirectory_ = top->path();
        const JobBinding binding(interface_, listener_, preferences.openDecodedFiles);
        std::shared_ptr<const Vek::OutputFolder> folder = top;
        if (preferences.createTimestampedDirectories)
            folder = top->folder(top->makeUniqueFolder(
                Vek::sanitiseDirectoryName(Vek::Time::now().format("%Y%m%d%H%M%S ") + name)), false);

        DecodeContext context = DecodeContext::in(std::move(folder));
        context.fancyMIME = preferences.fancyMIMEDecoding;
        context.cleanupMIME = preferences.cleanupMIME;
        context.inputName = name;
        Decoder decoder(input, std::move(context));
        decoder.interface = &interface_;
        decoder.attachProgress();
        decoder.decode();
        decoder.close();
    }
    // A decode that ended only because nothing more was read is still a cancelled one.
    throwIfCancelled();
    // An input that gave nothing (a plain text, a script, an empty file) is all the user has,
    // and one that gave a warning may be the only whole copy of what came out damaged or cut
    // short. A part of a split post goes: its store holds it now.
    if (preferences.deleteOriginalFiles && regularInput && interface_.jobResults() > 0 &&
        interface_.jobWarnings() == 0) {
        Vek::deleteFile(input);
        listener_.noteLine(Vek::formatString(stringText(kLogDeletedText), {name}));
    }
}

std::string DecodeJobs::shownPath(const std::string& path) const
{
    const std::string below = outputDirectory_.ends_with('/') ? outputDirectory_ : outputDirectory_ + "/";
    if (!outputDirectory_.empty() && path.size() > below.size() && path.compare(0, below.size(), below) == 0)
        return path.substr(below.size());
    return path;
}
