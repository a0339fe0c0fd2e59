// Opening a decoded file as the desktop does, for the desktop program.
#include "DesktopOpener.h"

#include "VekFileSystem.h"

#include <QProcess>
#include <QString>
#include <QStringList>

void openWithDesktop(const std::string& path)
{
    // Detached, so that a long-running program leaves no child behind. Whether an application
    // takes the file is not our concern.
    QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(path)},
                            QString::fromStdString(Vek::currentDirectory()));
}
