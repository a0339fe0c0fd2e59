// The window tests' program: the offscreen platform, settings in a temporary folder, English texts.
#include "AppTest.h"

#include "CVelbrinThread.h"
#include "StringTable.h"
#include "VelbrinGlobals.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace apptest {

std::vector<Factory>& registry()
{
    static std::vector<Factory> factories;
    return factories;
}

QByteArray sampleUU()
{
    QFile file(QStringLiteral(VELBRIN_SAMPLE_UUE));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing sample %s", VELBRIN_SAMPLE_UUE);
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

StartGate::StartGate(CVelbrinThread& thread) : state_(std::make_shared<State>())
{
    // Runs on the worker; the state outlives the gate for a worker still inside.
    connection_ = QObject::connect(
        &thread, &CVelbrinThread::jobStarted, &thread,
        [state = state_](const QString&) {
            if (state->used.exchange(true))
                return;
            state->held.release();
            state->opened.acquire();
        },
        Qt::DirectConnection);
}

StartGate::~StartGate()
{
    QObject::disconnect(connection_);
    // A failed test must not leave the worker waiting.
    state_->opened.release();
}

void StartGate::waitUntilHeld()
{
    state_->held.acquire();
}

void StartGate::open()
{
    state_->opened.release();
}

} // namespace apptest

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // What a desktop session provides: a private runtime folder. Never the user's own settings.
    QTemporaryDir runtime;
    QTemporaryDir settings;
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QApplication application(argc, argv);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    registerMessages();
    setLanguage(Language::English);

    int failures = 0;
    for (const apptest::Factory& make : apptest::registry()) {
        const std::unique_ptr<QObject> test = make();
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
