// The program: its arguments are decoded, the window closes by itself, and nothing is printed.
#include "AppTest.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

class CVelbrinAppTest : public QObject {
    Q_OBJECT

private slots:
    void argumentsAreDecodedAndTheWindowClosesItself()
    {
        QTemporaryDir folder;
        apptest::writeFile(folder.filePath("in/one.uue"), apptest::sampleUU());
        apptest::writeFile(folder.filePath("two.uue"), apptest::sampleUU());
        // A path that looks like an option: decoded like any other, which a failing job would
        // not show (the window then stays open with its log).
        apptest::writeFile(folder.filePath("-style"), apptest::sampleUU());
        QVERIFY(QDir().mkdir(folder.filePath("runtime")));
        QFile::setPermissions(folder.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcess velbrin;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_CONFIG_HOME", folder.filePath("config"));
        environment.insert("XDG_RUNTIME_DIR", folder.filePath("runtime"));
        // A warning would end the program; it must print none.
        environment.insert("QT_FATAL_WARNINGS", "1");
        velbrin.setProcessEnvironment(environment);
        velbrin.setWorkingDirectory(folder.path());
        // Relative paths, a folder, and an argument that looks like an option.
        velbrin.start(VELBRIN_BINARY, {"in", "-style", "two.uue"});
        QVERIFY(velbrin.waitForFinished());

        QCOMPARE(velbrin.exitStatus(), QProcess::NormalExit);
        QCOMPARE(velbrin.exitCode(), 0);
        QCOMPARE(velbrin.readAllStandardError(), QByteArray());
        QCOMPARE(velbrin.readAllStandardOutput(), QByteArray());
        QVERIFY(QFileInfo::exists(folder.filePath("in/sample data.bin")));
        QVERIFY(QFileInfo::exists(folder.filePath("sample data.bin")));
        QVERIFY(QFileInfo::exists(folder.filePath("sample data-1.bin")));
    }
};

const bool kRegistered = apptest::registerTest<CVelbrinAppTest>();

} // namespace

#include "CVelbrinAppTest.moc"
