// QtCore's MIME database, for the extensions of content types. Also built into the command line's
// module, so it uses nothing of ours.
#include "MIMEDatabase.h"

#include <QMimeDatabase>
#include <QString>

std::string mimeDatabaseSuffix(const std::string& type)
{
    const QMimeDatabase database;
    const QMimeType found = database.mimeTypeForName(QString::fromStdString(type));
    return found.isValid() ? found.preferredSuffix().toStdString() : std::string();
}
