// velbrin: the desktop program; every argument is a file or folder to decode.
#include "CVelbrinApp.h"
#include "StringTable.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Taken before Qt sees them, and Qt is shown none: an argument such as "-style" is a path too.
    const std::vector<std::string> paths(argv + 1, argv + argc);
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
    app.InitInstance(paths);
    // The outcome of the decoding is in the log, not in the exit status.
    return 0;
}
