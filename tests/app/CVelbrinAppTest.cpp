// The program: its arguments are decoded, the window closes by itself, nothing is printed, and the
// exit status tells how the decoding went.
#include "AppTest.h"

#include "CVelbrinApp.h"
#include "CVelbrinCommandLine.h"
#include "CVelbrinDlg.h"

#include <QApplication>
#include <QTimer>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The environment of a desktop session, with its own settings and runtime folders in the folder.
QProcessEnvironment sessionEnvironment(const QTemporaryDir& folder)
{
    QDir().mkdir(folder.filePath("runtime"));
    QFile::setPermissions(folder.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", folder.filePath("config"));
    environment.insert("XDG_RUNTIME_DIR", folder.filePath("runtime"));
    return environment;
}

class CVelbrinAppTest : public QObject {
    Q_OBJECT

private slots:
    void argumentsAreDecodedAndTheWindowClosesItself()
    {
        QTemporaryDir folder;
        apptest::writeFile(folder.filePath("in/one.uue"), apptest::sampleUU());
        apptest::writeFile(folder.filePath("two.uue"), apptest::sampleUU());
        // Files named like options, given as the help says: decoded like any other, which a
        // failing job would not show (the window then stays open with its log).
        apptest::writeFile(folder.filePath("-style"), apptest::sampleUU());
        apptest::writeFile(folder.filePath("--help"), apptest::sampleUU());

        QProcess velbrin;
        QProcessEnvironment environment = sessionEnvironment(folder);
        // A warning would end the program; it must print none.
        environment.insert("QT_FATAL_WARNINGS", "1");
        velbrin.setProcessEnvironment(environment);
        velbrin.setWorkingDirectory(folder.path());
        // Relative paths, a folder, and names that look like options.
        velbrin.start(VELBRIN_BINARY, {"in", "./-style", "two.uue", "--", "--help"});
        QVERIFY(velbrin.waitForFinished());

        QCOMPARE(velbrin.exitStatus(), QProcess::NormalExit);
        QCOMPARE(velbrin.exitCode(), 0);
        QCOMPARE(velbrin.readAllStandardError(), QByteArray());
        QCOMPARE(velbrin.readAllStandardOutput(), QByteArray());
        QVERIFY(QFileInfo::exists(folder.filePath("in/sample data.bin")));
        QVERIFY(QFileInfo::exists(folder.filePath("sample data.bin")));
        QVERIFY(QFileInfo::exists(folder.filePath("sample data-1.bin")));
        QVERIFY(QFileInfo::exists(folder.filePath("sample data-2.bin")));
    }

    void helpVersionAndUsageErrorsNeedNoDisplay()
    {
        const struct {
            QStringList arguments;
            int status;
            const char* out;
            const char* error;
        } kCases[] = {
            {{"--help"}, 0, "usage: velbrin [options] [PATH...]\nOpens the Velbrin window", ""},
            {{"in.uue", "-h"}, 0, "usage: velbrin [options] [PATH...]\n", ""},
            {{"--vers"}, 0, "velbrin " VELBRIN_VERSION "\n", ""},
            {{"-x", "in.uue"},
             2,
             "",
             "velbrin: unknown option -x\nusage: velbrin [options] [PATH...]\nTry 'velbrin --help'.\n"},
            {{"--style=fusion"}, 2, "", "velbrin: unknown option --style=fusion\n"},
            {{"--help=x"}, 2, "", "velbrin: unknown option --help=x\n"},
        };
        QTemporaryDir folder;
        // No display of any kind, as on a console or over ssh.
        QProcessEnvironment environment = sessionEnvironment(folder);
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LC_MESSAGES"})
            environment.remove(name);
        environment.insert("LANG", "C");
        for (const auto& c : kCases) {
            QProcess velbrin;
            velbrin.setProcessEnvironment(environment);
            velbrin.setWorkingDirectory(folder.path());
            velbrin.start(VELBRIN_BINARY, c.arguments);
            QVERIFY(velbrin.waitForFinished());
            const QString what = c.arguments.join(' ');
            QCOMPARE(velbrin.exitStatus(), QProcess::NormalExit);
            QVERIFY2(velbrin.exitCode() == c.status, qPrintable(what));
            const QByteArray out = velbrin.readAllStandardOutput();
            const QByteArray error = velbrin.readAllStandardError();
            QVERIFY2(c.status == 0 ? error.isEmpty() : out.isEmpty(), qPrintable(what));
            QVERIFY2(out.startsWith(c.out) && error.startsWith(c.error), qPrintable(what + ": " + out + error));
        }
    }

    void theExitStatusFollowsTheDecodingOfThePaths()
    {
        QTemporaryDir folder;
        apptest::writeFile(folder.filePath("in.uue"), apptest::sampleUU());
        // Two files from sharutils' uuencode, the second cut in the middle of its body.
        QFile whole(QStringLiteral(VELBRIN_FIXTURES "/multi/two-uu.uue"));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        apptest::writeFile(folder.filePath("cut.uue"), bytes.left(bytes.size() - 1500));
        const struct {
            QStringList paths;
            int status;
        } kCases[] = {
            {{"in.uue"}, kExitClean},
            {{"cut.uue", "in.uue"}, kExitWarnings},
            {{"missing.uue", "cut.uue"}, kExitAborted},
        };
        for (const auto& c : kCases) {
            std::vector<std::string> paths;
            for (const QString& path : c.paths)
                paths.push_back(folder.filePath(path).toStdString());
            // A window kept open by a failure is closed as the user would, once it is idle; this
            // runs as soon as the window's loop does, before any job can have ended.
            QTimer::singleShot(0, [] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (auto* window = qobject_cast<CVelbrinDlg*>(widget))
                        connect(window, &CVelbrinDlg::becameIdle, window, &QWidget::close, Qt::QueuedConnection);
                }
            });
            CVelbrinApp app;
            QVERIFY2(app.InitInstance(paths) == c.status, qPrintable(c.paths.join(' ')));
        }
    }
};

const bool kRegistered = apptest::registerTest<CVelbrinAppTest>();

} // namespace

#include "CVelbrinAppTest.moc"
