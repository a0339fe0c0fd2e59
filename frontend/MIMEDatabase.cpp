// QtCore's MIME database, for the extensions of content types. Also built into the command line's
// module, so it uses nothing of ours.
#include "MIMEDatabase.h"

#include <QMimeDatabase>
#include <QString>
#include <QStringList>

namespace {

// The database's names; the types that derive from them (a shell script from an executable,
// XHTML and SVG from XML) are found through their ancestors.
const char* const kActive[] = {
    "text/html",
    "application/xhtml+xml",
    "image/svg+xml",
    "application/xml",
    "application/x-desktop",
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-shellscript",
    "application/javascript",
    "text/javascript",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/vnd.microsoft.portable-executable",
    "application/java-archive",
    "application/x-java-jnlp-file",
    "application/x-mswinurl",
    "application/x-ms-shortcut",
    "application/x-perl",
    "text/x-python",
    "text/x-python3",
    "application/x-ruby",
    "application/x-php",
    "application/x-appimage",
};

bool isActive(const QMimeType& type)
{
    if (!type.isValid())
        return false;
    QStringList names = type.allAncestors();
    names << type.name() << type.aliases();
    for (const char* active : kActive) {
        if (names.contains(QString::fromLatin1(active)))
            return true;
    }
    return false;
}

} // namespace

std::string mimeDatabaseSuffix(const std::string& type)
{
    const QMimeDatabase database;
    const QMimeType found = database.mimeTypeForName(QString::fromStdString(type));
    return found.isValid() ? found.preferredSuffix().toStdString() : std::string();
}

bool mimeDatabaseActive(const std::string& path)
{
    const QMimeDatabase database;
    const QString file = QString::fromStdString(path);
    // The opener may go by either.
    return isActive(database.mimeTypeForFile(file, QMimeDatabase::MatchExtension)) ||
           isActive(database.mimeTypeForFile(file, QMimeDatabase::MatchContent));
}
