// Opening a decoded file as the desktop does, for the desktop program.
#include "DesktopOpener.h"

#include "VekFileNames.h"

#include <QProcess>
#include <QString>
#include <QStringList>

void openWithDesktop(const std::string& path)
{
    // Detached, so that a long-running program leaves no child behind. Whether an application
    // takes the file is not our concern. The path is absolute; the program starts in its folder.
    QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(path)},
                            QString::fromStdString(Vek::splitPath(path).directory));
}
