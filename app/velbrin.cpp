// velbrin: the desktop program; every argument but --help and --version is a file or folder to decode.
#include "CVelbrinApp.h"
#include "CVelbrinCommandLine.h"
#include "StringTable.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Read before Qt sees them, so that --help needs no display, and Qt is shown none: its own
    // options (such as "-style") are unknown options here.
    std::vector<std::string> paths;
    if (const std::optional<int> status = parseVelbrinArguments(argc, argv, paths))
        return *status;
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    // The desktop matches the window with its entry (icon, name) by this.
    QGuiApplication::setDesktopFileName(QStringLiteral("velbrin"));

    // Qt's own dialogs (the file choosers) speak the program's language.
    QTranslator qtTexts;
    if (language() == Language::French &&
        qtTexts.load(QStringLiteral("qtbase_fr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    CVelbrinApp app;
    return app.InitInstance(paths);
}
