// The front end's side of the engine's reports: progress, cancelling, and each decoded file.
#include "Interface.h"

#include "JobListener.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VelbrinGlobals.h"

#include <QMimeDatabase>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace {

void openWithDesktop(const std::string& path)
{
    // Like a double click: whether an application takes the file is not our concern.
    QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(path)},
                            QString::fromStdString(Vek::currentDirectory()));
}

} // namespace

std::string extensionForContentType(const std::string& contentType)
{
    // Octet-stream says only that the type is unknown: it names no extension.
    if (contentType.empty() || QString::fromStdString(contentType).compare("application/octet-stream", Qt::CaseInsensitive) == 0)
        return {};
    const QMimeDatabase database;
    // Content types ignore case; the database's names are lower case.
    const QMimeType type = database.mimeTypeForName(QString::fromStdString(contentType).toLower());
    if (type.isValid() && !type.preferredSuffix().isEmpty())
        return "." + type.preferredSuffix().toStdString();

    const std::size_t slash = contentType.find('/');
    if (slash == std::string::npos)
        return {};
    std::string subtype = contentType.substr(slash + 1);
    if (subtype.starts_with("x-"))
        subtype.erase(0, 2);
    // "application/x-" names no type: a lone "." would only spoil the name.
    return subtype.empty() ? std::string() : "." + subtype;
}

Interface::Interface() : opener_(&openWithDesktop) {}

std::string Interface::fileDecoded(const std::string& path, const std::string& contentType, bool open)
{
    std::string final = path;
    const Vek::PathParts parts = Vek::splitPath(path);
    if (Vek::splitExtension(parts.name).extension.empty()) {
        const std::string extension = extensionForContentType(contentType);
        // The content type comes from the mail: sanitising keeps a "/" in it from leaving the directory.
        if (!extension.empty()) {
            final = Vek::uniquePath(Vek::joinPath(parts.directory, Vek::sanitiseFileName(parts.name + extension)));
            Vek::rename(path, final);
        }
    }
    if (listener_)
        listener_->fileExtracted(final);
    if (open && openDecodedFiles_ && opener_)
        opener_(final);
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
    listener_ = listener;
    openDecodedFiles_ = openDecodedFiles;
}

void Interface::setOpener(Opener opener)
{
    opener_ = std::move(opener);
}

void Interface::warning(const std::string& text)
{
    if (listener_)
        listener_->warningLine(text);
}
