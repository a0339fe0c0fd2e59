// The front end's side of the engine's reports: progress, cancelling, and each decoded file.
#include "Interface.h"

#include "JobListener.h"
#include "MIMEPage.h"
#include "StringTable.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekOutputFolder.h"
#include "VekText.h"
#include "VelbrinGlobals.h"
#include "WaitingPosts.h"

#include <spawn.h>
#include <sys/stat.h>

extern char** environ;

namespace {

void openWithXdg(const std::string& path)
{
    // Like a double click: whether an application takes the file is not our concern. The path
    // is absolute, whatever the current directory.
    std::string program = "xdg-open";
    std::string argument = path;
    char* const arguments[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    static_cast<void>(::posix_spawnp(&child, program.c_str(), nullptr, nullptr, arguments, environ));
}

SuffixLookup gSuffixLookup = nullptr;
ActiveLookup gActiveLookup = nullptr;

// Content types and extensions of files that run code or load from the network when opened.
const char* const kActiveTypes[] = {
    "text/html",
    "application/xhtml+xml",
    "image/svg+xml",
    "application/xml",
    "text/xml",
    "application/x-desktop",
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-shellscript",
    "application/x-sh",
    "application/javascript",
    "text/javascript",
    "application/ecmascript",
    "application/x-msdownload",
    "application/x-ms-dos-executable",
    "application/java-archive",
    "application/x-java-jnlp-file",
    "application/x-mswinurl",
    "application/hta",
};
const char* const kActiveExtensions[] = {
    "htm",     "html", "shtml", "xhtml", "xht", "mht", "mhtml", "svg",  "svgz", "xml", "xsl",      "xslt",
    "desktop", "sh",   "bash",  "csh",   "zsh", "js",  "mjs",   "py",   "pl",   "rb",  "php",      "exe",
    "com",     "bat",  "cmd",   "msi",   "scr", "hta", "jar",   "jnlp", "url",  "lnk", "appimage", "run",
};

} // namespace

void setActiveLookup(ActiveLookup lookup)
{
    gActiveLookup = lookup;
}

bool mayOpen(const std::string& path, const std::string& contentType)
{
    if (contentType == MIMEPage::kContentType)
        return true;
    const std::string type = Vek::toLower(Vek::trim(contentType.substr(0, contentType.find(';'))));
    for (const char* active : kActiveTypes) {
        if (type == active)
            return false;
    }
    // Any extension after the last dot, however long: "page.xhtml" and "run.appimage" too.
    const std::string name = Vek::splitPath(path).name;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        const std::string extension = Vek::toLower(name.substr(dot + 1));
        for (const char* active : kActiveExtensions) {
            if (extension == active)
                return false;
        }
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 0111) != 0)
        return false;
    return gActiveLookup == nullptr || !gActiveLookup(path);
}

void setSuffixLookup(SuffixLookup lookup)
{
    gSuffixLookup = lookup;
}

std::string extensionForContentType(const std::string& contentType)
{
    // Octet-stream says only that the type is unknown: it names no extension.
    if (contentType.empty() || Vek::equalsLowerCase(contentType, "application/octet-stream"))
        return {};
    if (gSuffixLookup != nullptr) {
        // Content types ignore case; the database's names are lower case.
        const std::string suffix = gSuffixLookup(Vek::toLower(contentType));
        if (!suffix.empty())
            return "." + suffix;
    }

    const std::size_t slash = contentType.find('/');
    if (slash == std::string::npos)
        return {};
    std::string subtype = contentType.substr(slash + 1);
    if (subtype.starts_with("x-"))
        subtype.erase(0, 2);
    // "application/x-" names no type: a lone "." would only spoil the name.
    return subtype.empty() ? std::string() : "." + subtype;
}

Interface::Interface() : opener_(&openWithXdg) {}

std::string Interface::fileDecoded(const std::string& path, const std::string& contentType, bool open)
{
    return fileDecodedIn(*Vek::OutputFolder::current(), path, contentType, open);
}

std::string Interface::fileDecodedIn(const Vek::OutputFolder& folder, const std::string& path,
                                     const std::string& contentType, bool open)
{
    std::string final = path;
    const Vek::PathParts parts = Vek::splitPath(path);
    if (Vek::splitExtension(parts.name).extension.empty()) {
        const std::string extension = extensionForContentType(contentType);
        // The content type comes from the mail: sanitising keeps a "/" in it from leaving the directory.
        if (!extension.empty()) {
            final = folder.uniquePath(Vek::joinPath(parts.directory, Vek::sanitiseFileName(parts.name + extension)));
            folder.rename(path, final);
        }
    }
    ++results_;
    // Shown relative to the job's output folder, also for a file written in a folder below it.
    const std::string shown = final.starts_with('/') ? final : folder.shownPath(final);
    if (listener_)
        listener_->fileExtracted(shown);
    if (open && openDecodedFiles_ && opener_) {
        const std::string absolute = folder.absolutePath(final);
        if (!mayOpen(absolute, contentType)) {
            if (listener_)
                listener_->noteLine(Vek::formatString(stringText(kNotOpenedActiveText), {shown}));
        } else if (opened_ < kOpenLimit) {
            ++opened_;
            opener_(absolute);
        } else {
            ++notOpened_;
        }
    }
    return final;
}

void Interface::progress(double percent)
{
    if (gCancelFlag)
        VEK_THROW(CancelError);
    gProgressValue = percent;
    if (listener_)
        listener_->jobProgress(percent);
}

void Interface::setJob(JobListener* listener, bool openDecodedFiles)
{
    if (listener_ && notOpened_ > 0)
        listener_->noteLine(Vek::formatString(stringText(kNotOpenedText), {notOpened_, kOpenLimit}));
    opened_ = notOpened_ = 0;
    listener_ = listener;
    openDecodedFiles_ = openDecodedFiles;
    if (listener)
        results_ = warnings_ = 0;
}

void Interface::setOpener(Opener opener)
{
    opener_ = std::move(opener);
}

void Interface::partStored(const StoredPart& stored)
{
    ++results_;
    if (listener_)
        listener_->partStoredLine(storedPartLine(stored), stored.store);
}

void Interface::warning(const std::string& text)
{
    ++warnings_;
    if (listener_)
        listener_->warningLine(text);
}
