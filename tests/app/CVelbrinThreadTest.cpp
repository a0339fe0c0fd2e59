// The worker: notifications in order per job, refused paths, and a cancel that empties the queue.
#include "AppTest.h"

#include "CVelbrinThread.h"
#include "VelbrinGlobals.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Writes down every notification on the test's thread, as a window would see them.
class Recorder : public QObject {
    Q_OBJECT

public:
    // Each of the six worker notifications is connected with Qt::QueuedConnection, so its lambda
    // runs on the test's thread, from its event loop, in the order the worker posted them.
    // Recorder's events list is therefore touched by one thread only and needs no lock.
    explicit Recorder(CVelbrinThread& thread)
    {
        // record makes one slot per notification. The event name is a string literal, so capturing
        // the pointer by value stays valid for as long as the connection lives.
        const auto record = [this](const char* event) {
            return [this, event](const QString& argument) {
                // A line takes the form "<event> <argument>", e.g. "queued /tmp/x/good.uue".
                // waitFor and the tests compare against these exact strings.
                events << QString::fromLatin1(event) + ' ' + argument;
                emit recorded();
            };
        };
        connect(&thread, &CVelbrinThread::jobQueued, this, record("queued"), Qt::QueuedConnection);
        connect(&thread, &CVelbrinThread::jobStarted, this, record("started"), Qt::QueuedConnection);
        connect(&thread, &CVelbrinThread::jobComplete, this, record("complete"), Qt::QueuedConnection);
        connect(&thread, &CVelbrinThread::jobAborted, this, record("aborted"), Qt::QueuedConnection);
        connect(&thread, &CVelbrinThread::fileExtracted, this, record("extracted"), Qt::QueuedConnection);
        connect(&thread, &CVelbrinThread::errorLine, this, record("error"), Qt::QueuedConnection);
    }

    // Processes notifications until this one has come.
    bool waitFor(const QString& event)
    {
        // Queued notifications are delivered only while an event loop runs, here inside
        // spy.wait(). The events checked between waits cannot change, so none is missed; wait()
        // returning false means a timeout with the event still absent.
        QSignalSpy spy(this, &Recorder::recorded);
        while (!events.contains(event)) {
            if (!spy.wait())
                return false;
        }
        return true;
    }

    QStringList events;

signals:
    void recorded();
};

class CVelbrinThreadTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test function, so a cancel left set by a failing test does not refuse the
    // next test's jobs.
    void cleanup() { gCancelFlag = false; }

    void notificationsOfEachJobComeInOrder()
    {
        QTemporaryDir folder;
        const QString good = folder.filePath("good.uue");
        const QString bad = folder.filePath("bad.uue");
        apptest::writeFile(good, apptest::sampleUU());
        apptest::writeFile(bad, apptest::kNoise);
        CVelbrinThread thread;
        Recorder recorder(thread);
        thread.start();

        // A "." job would start nothing, and a window would wait for it for ever.
        QCOMPARE(thread.AddJobs({good.toStdString(), bad.toStdString(), folder.filePath(".").toStdString()}), 2);
        // The bad job's abort is the last of the eight expected notifications.
        QVERIFY(recorder.waitFor("aborted " + bad));

        // Eight is two "queued", three for the good job (started, extracted, complete) and three
        // for the bad one (started, error, aborted); the "." path adds nothing.
        QCOMPARE(recorder.events.size(), 8);
        QCOMPARE(recorder.events.mid(0, 5), (QStringList{"queued " + good, "queued " + bad, "started " + good,
                                                         "extracted sample data.bin", "complete " + good}));
        QCOMPARE(recorder.events[5], "started " + bad);
        // The error line carries a line number of the detector, so only its start and its text are
        // checked; the whole line is printed on failure.
        QVERIFY2(recorder.events[6].startsWith("error Error at [line ") &&
                     recorder.events[6].contains("Unknown format"),
                 qPrintable(recorder.events[6]));
        QCOMPARE(recorder.events[7], "aborted " + bad);
    }

    void cancelEmptiesTheQueueBeforeTheAbortedNotification()
    {
        QTemporaryDir folder;
        QStringList files;
        for (const char* name : {"1.uue", "2.uue", "3.uue", "4.uue"}) {
            files << folder.filePath(name);
            apptest::writeFile(files.back(), apptest::sampleUU());
        }
        CVelbrinThread thread;
        Recorder recorder(thread);
        apptest::StartGate gate(thread);
        thread.start();

        QCOMPARE(thread.AddJobs({files[0].toStdString(), files[1].toStdString(), files[2].toStdString()}), 3);
        // The flag is set only after the first job is held, so that job has started before the
        // cancel and the cancel hits it mid-run.
        gate.waitUntilHeld();
        gCancelFlag = true;
        // With the flag set, AddJob returns false; the expected list below has no "queued" for
        // files[3] before the abort.
        QVERIFY(!thread.AddJob(files[3].toStdString()));
        gate.open();
        // Files 1 and 2 were queued but never start: the cancel drops them, and their only lines
        // are the "queued" ones.
        QVERIFY(recorder.waitFor("aborted " + files[0]));

        // The window clears the flag when it is idle again; the wake-ups of the dropped jobs
        // find nothing, and a new job runs normally.
        gCancelFlag = false;
        // Once the flag is clear, the same path is accepted and runs to completion.
        QVERIFY(thread.AddJob(files[3].toStdString()));
        QVERIFY(recorder.waitFor("complete " + files[3]));
        QCOMPARE(recorder.events,
                 (QStringList{"queued " + files[0], "queued " + files[1], "queued " + files[2], "started " + files[0],
                              "error Decoding cancelled at user request", "aborted " + files[0], "queued " + files[3],
                              "started " + files[3], "extracted sample data.bin", "complete " + files[3]}));
    }
};

// Assigning the result to a namespace-scope constant makes the registration run during static
// initialisation.
const bool kRegistered = apptest::registerTest<CVelbrinThreadTest>();

} // namespace

#include "CVelbrinThreadTest.moc"
