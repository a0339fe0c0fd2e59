// The main window: counters, the order of a folder's jobs, cancelling, auto-close, sizing, French.
#include "AppTest.h"

#include "CVelbrinAboutDlg.h"
#include "CVelbrinDlg.h"
#include "CVelbrinLog.h"
#include "CVelbrinPreferencesWindow.h"
#include "CVelbrinThread.h"
#include "Preferences.h"
#include "StringTable.h"
#include "VekFileSystem.h"
#include "VelbrinGlobals.h"

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Sets variables (an empty value unsets) and puts back what was there before.
class EnvironmentChange {
public:
    // Each pair is applied in the order given, and the name's earlier state is saved before the
    // change, so that the destructor can put it back. For example, {"LC_ALL", {}} saves LC_ALL's
    // value if it was set and then unsets it.
    EnvironmentChange(std::initializer_list<std::pair<const char*, QByteArray>> changes)
    {
        for (const auto& [name, value] : changes) {
            // An optional separates a variable that was unset (nullopt) from one that was set,
            // even to an empty value, so that restoring can unset it again rather than set it to
            // "".
            saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            // An empty value means unset, so a variable cannot be set to the empty string through
            // this class.
            value.isEmpty() ? qunsetenv(name) : qputenv(name, value);
        }
    }
    // Puts back every saved name: a value that was there is set again, and a name that had none is
    // unset.
    ~EnvironmentChange()
    {
        for (const auto& [name, value] : saved_)
            value ? qputenv(name, *value) : qunsetenv(name);
    }

private:
    // The names are kept as the pointers given; every shown caller passes string literals, which
    // live as long as the program.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

// Qt Test runs init before each private slot and cleanup after it, so every test gets its own
// temporary folder, worker and window.
class CVelbrinDlgTest : public QObject {
    Q_OBJECT

private:
    // The window with its worker, not shown yet.
    void makeWindow()
    {
        // The worker is started before the window is given it. Calling this again replaces both
        // the worker and the window, as the restart tests do.
        thread_ = std::make_unique<CVelbrinThread>();
        thread_->start();
        window_ = std::make_unique<CVelbrinDlg>();
        window_->SetThread(thread_.get());
    }

    // Finds a label by its object name anywhere under the window and returns its current text.
    QString label(const char* name) const { return window_->findChild<QLabel*>(name)->text(); }
    QPushButton* cancelButton() const { return window_->findChild<QPushButton*>("cancel"); }

    // Sends a drag-enter and then a drop carrying one local file URL per path. sendEvent delivers
    // both at once, so the window has handled the drop when this returns. The mime data lives on
    // the stack only for these calls.
    void drop(const QStringList& paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        // As the platform delivers a drop: entering first.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window_.get(), &enter);
        // The drop goes to the same point as the enter, with the same action and data.
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window_.get(), &event);
    }

    // The log's lines so far.
    QStringList logLines() const
    {
        // The log is refreshed before its text field is read. The text is split on newlines, and
        // empty lines are dropped.
        CVelbrinLog& log = window_->log();
        log.refresh();
        return log.textField()->toPlainText().split('\n', Qt::SkipEmptyParts);
    }

    // Calls the probe right after the window has handled each job start.
    void afterEachStart(std::function<void(const QString&)> probe)
    {
        // The probe is queued with the window as context, so it runs on the window's thread. It is
        // connected after SetThread, so for each job start it comes after the window's own
        // handling.
        connect(thread_.get(), &CVelbrinThread::jobStarted, window_.get(), std::move(probe), Qt::QueuedConnection);
    }

    // The text of the message box that the action opens, closed at once; empty when none opens.
    static QString noticeOf(QAction* action)
    {
        // A shared string that both this call and the queued lambda see.
        const auto shown = std::make_shared<QString>();
        // Runs inside the box's own loop, or right after the action when it opens none.
        QMetaObject::invokeMethod(
            qApp,
            [shown] {
                // Whatever modal widget is active when the lambda runs. If no message box is open,
                // nothing is recorded and the result stays empty.
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    *shown = box->text();
                    // Accepting ends the box's own event loop, so the trigger call below returns.
                    box->accept();
                }
            },
            Qt::QueuedConnection);
        // If the action opens a box, the queued lambda runs inside the box's loop during this
        // call. If not, the processEvents call that follows runs it.
        action->trigger();
        QCoreApplication::processEvents();
        return *shown;
    }

    // What an idle window shows: no counter text, a disabled Cancel button, and the global cancel
    // flag cleared.
    void expectIdle()
    {
        QCOMPARE(label("counter"), QString());
        QVERIFY(!cancelButton()->isEnabled());
        QVERIFY(!gCancelFlag);
    }

    // Members are destroyed in reverse order, but cleanup resets them explicitly: the window
    // first, since it holds a pointer to the worker.
    std::unique_ptr<CVelbrinThread> thread_;
    std::unique_ptr<CVelbrinDlg> window_;
    std::unique_ptr<QTemporaryDir> folder_;

private slots:
    // Clears the remembered window group from the settings, which main placed in a temporary
    // folder, so that no place, size or log state carries over from an earlier test.
    void init()
    {
        // Each test starts as on a first start: no remembered place or log.
        QSettings(QSettings::IniFormat, QSettings::UserScope, kOrganisationName, kApplicationName).remove("Window");
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        makeWindow();
    }

    // The window goes before the worker it points to, and the folder goes last. The cancel flag
    // and the language are global, so cancelling and French tests would otherwise leak into later
    // tests.
    void cleanup()
    {
        window_.reset();
        thread_.reset();
        folder_.reset();
        gCancelFlag = false;
        setLanguage(Language::English);
    }

    // All ten paths arrive in one drop, so the total is known from the first start. The counter
    // reads "File 1 of 10" at the first start and "File 10 of 10" at the last.
    void tenFilesDroppedAtOnceCountFromTheFirst()
    {
        QStringList files;
        for (int i = 0; i < 10; ++i) {
            files << folder_->filePath(QString("%1.uue").arg(i));
            apptest::writeFile(files.back(), apptest::sampleUU());
        }
        QStringList counters;
        // Records the counter text each time the window has handled a job start.
        afterEachStart([&](const QString&) { counters << label("counter"); });
        window_->show();
        QCOMPARE(label("hint"), "Drag files and folders into this window to decode them");
        // The spy is made before the drop, so that an idle signal sent while decoding is not
        // missed.
        QSignalSpy idle(window_.get(), &CVelbrinDlg::becameIdle);

        drop(files);
        // Waits for up to the spy's default timeout for the idle signal.
        QVERIFY(idle.wait());

        QCOMPARE(counters.size(), 10);
        QCOMPARE(counters.front(), "File 1 of 10");
        QCOMPARE(counters.back(), "File 10 of 10");
        // One "complete!" line for each of the ten inputs.
        QCOMPARE(logLines().filter("complete!").size(), 10);
        expectIdle();
        QCOMPARE(label("status"), "Complete, files extracted: 10");
        // Without command-line paths the window stays open.
        QVERIFY(window_->isVisible());
    }

    // A dropped folder is a job of its own and adds its entries as it runs, so the total grows. At
    // the folder's start the counter is still empty. After a.uue is counted it reads "File 1 of
    // 1", and sub starts while it still does. Then b.uue makes it "File 2 of 2".
    void aFolderRunsBeforeItsEntriesAndTheTotalGrows()
    {
        const QString in = folder_->filePath("in");
        apptest::writeFile(in + "/a.uue", apptest::sampleUU());
        apptest::writeFile(in + "/sub/b.uue", apptest::sampleUU());
        // Entries run in the byte order of their names; the sub-folder's own entry comes last.
        QStringList starts;
        afterEachStart([&](const QString& path) { starts << QFileInfo(path).fileName() + ": " + label("counter"); });
        window_->show();
        QSignalSpy idle(window_.get(), &CVelbrinDlg::becameIdle);
        drop({in});
        QVERIFY(idle.wait());

        // The counter counts files, not the folders that stand for them.
        QCOMPARE(starts, (QStringList{"in: ", "a.uue: File 1 of 1", "sub: File 1 of 1", "b.uue: File 2 of 2"}));
        // As the command line shows them: the folder has no lines of its own, and its files are
        // named from it.
        QCOMPARE(logLines(), (QStringList{"Decoding \"in/a.uue\"...", "-> Extracted \"sample data.bin\"",
                                          "Decoding \"in/a.uue\" complete!", "Decoding \"in/sub/b.uue\"...",
                                          "-> Extracted \"sample data.bin\"", "Decoding \"in/sub/b.uue\" complete!"}));
    }

    // Three paths are queued as command-line paths, and the worker is held at the first start.
    // Escape cancels the running job and the two queued ones, and a drop made while cancelling is
    // refused. After idle, the log names the inputs that never started, and the exit status stays
    // 1 through a later clean run.
    void escapeCancelsTheRunningJobAndTheQueueThenTheWindowStaysWithItsLog()
    {
        QStringList files;
        for (const char* name : {"1.uue", "2.uue", "3.uue", "later.uue"}) {
            files << folder_->filePath(name);
            apptest::writeFile(files.back(), apptest::sampleUU());
        }
        // Made after makeWindow, so the window's connection to the job start comes before the
        // gate's, as the gate requires.
        apptest::StartGate gate(*thread_);
        // Started with paths, which would close the window after a clean run.
        for (const QString& file : files.mid(0, 3))
            window_->AddPendingFile(file.toStdString());
        QSignalSpy finished(window_.get(), &QDialog::finished);
        QSignalSpy idle(window_.get(), &CVelbrinDlg::becameIdle);
        window_->show();
        // Blocks this thread until the worker is inside its first job start. The worker cannot go
        // on until the gate is opened.
        gate.waitUntilHeld();
        // Lets the window handle the queued job start, so the status and counter below show the
        // first job.
        QCoreApplication::processEvents();
        QCOMPARE(label("status"), "Decoding \"1.uue\"...");
        QCOMPARE(label("counter"), "File 1 of 3");
        QVERIFY(cancelButton()->isEnabled());

        QTest::keyClick(window_.get(), Qt::Key_Escape);
        QVERIFY(window_->isVisible());
        QCOMPARE(label("status"), "Cancelling...");
        QCOMPARE(label("counter"), QString());
        QVERIFY(!cancelButton()->isEnabled());
        // Refused while cancelling.
        drop({files[3]});
        // Lets the worker go on from the gate, after Escape has been pressed.
        gate.open();
        QVERIFY(idle.wait());

        expectIdle();
        QCoreApplication::processEvents();
        // Pending events are run first, so any queued close would already have emitted finished.
        QVERIFY(finished.isEmpty() && window_->isVisible());
        QCOMPARE(label("status"), "Cancelled, not decoded: 3");
        QVERIFY(window_->log().isShown());
        const QStringList lines = logLines();
        // The inputs that never started are named, whole, after the one that was stopped.
        QCOMPARE(lines.mid(lines.size() - 4),
                 (QStringList{"Decoding cancelled at user request", "Decoding \"1.uue\" aborted!",
                              "Not decoded: \"" + files[1] + "\"", "Not decoded: \"" + files[2] + "\""}));
        QVERIFY(lines.filter("Decoding \"2.uue\"").isEmpty() && lines.filter("Decoding \"3.uue\"").isEmpty());
        QVERIFY(lines.filter("later.uue").isEmpty());
        // An exit status of 1 follows a cancelled run.
        QCOMPARE(window_->exitStatus(), 1);

        // Idle, Escape does nothing and the window stays; a new drop decodes.
        QTest::keyClick(window_.get(), Qt::Key_Escape);
        QVERIFY(window_->isVisible());
        // Once idle, the window accepts drops again.
        drop({files[3]});
        QVERIFY(idle.wait());
        QCOMPARE(logLines().back(), "Decoding \"later.uue\" complete!");
        QCOMPARE(label("status"), "Complete, files extracted: 1");
        // A later clean run does not undo the cancelled one.
        QCOMPARE(window_->exitStatus(), 1);
        QVERIFY(finished.isEmpty());
    }

    // Two queued paths and no user action: after the last job the dialog finishes by itself and
    // hides.
    void commandLinePathsCloseTheWindowAfterTheLastJob()
    {
        const QString first = folder_->filePath("first.uue");
        const QString file = folder_->filePath("in.uue");
        apptest::writeFile(first, apptest::sampleUU());
        apptest::writeFile(file, apptest::sampleUU());
        window_->AddPendingFile(first.toStdString());
        window_->AddPendingFile(file.toStdString());
        QSignalSpy finished(window_.get(), &QDialog::finished);
        window_->show();

        QVERIFY(finished.wait());
        // The dialog finishes with result 1, which is QDialog::Accepted, while the program's exit
        // status is 0.
        QCOMPARE(finished.front().front().toInt(), 1);
        QCOMPARE(window_->exitStatus(), 0);
        QVERIFY(!window_->isVisible());
        QCOMPARE(logLines().back(), "Decoding \"in.uue\" complete!");
        QVERIFY(QFileInfo::exists(folder_->filePath("sample data.bin")));
    }

    // The "-h" path names no file, so its job aborts while in.uue decodes. The status reads "1 of
    // 2 aborted", the exit status is 1, and the window stays open even after a later clean run.
    void anAbortedJobKeepsTheWindowOpenWithItsLogAndTheCount()
    {
        const QString file = folder_->filePath("in.uue");
        apptest::writeFile(file, apptest::sampleUU());
        // An argument like an option is a path like any other, and fails in its own job.
        window_->AddPendingFile(folder_->filePath("-h").toStdString());
        window_->AddPendingFile(file.toStdString());
        QSignalSpy finished(window_.get(), &QDialog::finished);
        QSignalSpy idle(window_.get(), &CVelbrinDlg::becameIdle);
        window_->show();

        QVERIFY(idle.wait());
        QCoreApplication::processEvents();
        QVERIFY(finished.isEmpty());
        QVERIFY(window_->isVisible());
        QCOMPARE(label("status"), "1 of 2 aborted");
        QCOMPARE(window_->exitStatus(), 1);
        QVERIFY(window_->log().isShown());
        QVERIFY(logLines().contains("Decoding \"-h\" aborted!"));

        // The window is the user's now: a clean run later does not close it.
        drop({file});
        QVERIFY(idle.wait());
        QCoreApplication::processEvents();
        QVERIFY(finished.isEmpty());
        QCOMPARE(label("status"), "Complete, files extracted: 1");
    }

    // Cutting the last 1500 bytes leaves the second file's body unfinished. The run completes with
    // a warning, the exit status is 3, and the log opens.
    void aRunWithWarningsSaysSoAndOpensTheLog()
    {
        // Two files from sharutils' uuencode, the second cut in the middle of its body.
        QFile whole(QStringLiteral(VELBRIN_FIXTURES "/multi/two-uu.uue"));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        const QString cut = folder_->filePath("cut.uue");
        apptest::writeFile(cut, bytes.left(bytes.size() - 1500));
        window_->AddPendingFile(cut.toStdString());
        QSignalSpy finished(window_.get(), &QDialog::finished);
        QSignalSpy idle(window_.get(), &CVelbrinDlg::becameIdle);
        window_->show();

        QVERIFY(idle.wait());
        QCoreApplication::processEvents();
        QCOMPARE(label("status"), "Completed with warnings");
        QCOMPARE(window_->exitStatus(), 3);
        QVERIFY(window_->log().isShown());
        QVERIFY(finished.isEmpty());
        QVERIFY(logLines().contains(
            "Warning: \"two.bin\" is incomplete: the input ends before the end of its data"));
    }

    // With originals set to be deleted, the mail that stored a part is deleted, while the cut
    // file, which gave a warning, is kept.
    void aStoredPartIsLoggedAndOnlyCleanInputsAreDeleted()
    {
        // The second of three mails that carry a post's parts, and a file cut short.
        const QString mail = folder_->filePath("pic.2.eml");
        QVERIFY(QFile::copy(QStringLiteral(VELBRIN_FIXTURES "/corpus/case-029-uu-segmented-mails/pic.2.eml"), mail));
        QFile whole(QStringLiteral(VELBRIN_FIXTURES "/multi/two-uu.uue"));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        const QString cut = folder_->filePath("cut.uue");
        apptest::writeFile(cut, bytes.left(bytes.size() - 1500));
        Preferences preferences;
        preferences.deleteOriginalFiles = true;
        setCurrentPreferences(preferences);
        QSignalSpy idle(window_.get(), &CVelbrinDlg::becameIdle);
        window_->show();
        drop({mail, cut});

        QVERIFY(idle.wait());
        QCoreApplication::processEvents();
        // The default preferences are restored before the checks. A failing check returns from the
        // slot, and the delete setting would otherwise stay on for later tests.
        setCurrentPreferences(Preferences{});
        const QStringList lines = logLines();
        QVERIFY2(lines.contains("-> Stored part 2 of 3 of \"pic.bin\"; missing: 1, 3"), qPrintable(lines.join('\n')));
        QVERIFY(lines.contains("-> Deleted \"pic.2.eml\""));
        QVERIFY(!QFileInfo::exists(mail));
        QVERIFY(!lines.contains("-> Deleted \"cut.uue\""));
        QVERIFY(QFileInfo::exists(cut));
        QCOMPARE(label("status"), "Completed with warnings");
    }

    // The window must be active for the shortcut to reach it. The finished signal may already have
    // been emitted during keyClick, so the spy is checked before waiting.
    void ctrlQQuits()
    {
        QSignalSpy finished(window_.get(), &QDialog::finished);
        window_->show();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        auto* exit = window_->findChild<QAction*>("exit");
        QCOMPARE(exit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        QTest::keyClick(window_.get(), Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!finished.isEmpty() || finished.wait(2000));
        QVERIFY(!window_->isVisible());
    }

    // The chooser's first answer is empty, which stands for a cancelled choice and must queue
    // nothing. The second answer is the folder, which is decoded.
    void decodeFolderQueuesTheChosenFolder()
    {
        const QString in = folder_->filePath("in");
        apptest::writeFile(in + "/a.uue", apptest::sampleUU());
        QStringList answers{QString(), in};
        window_->setFolderChooser([&] { return answers.takeFirst(); });
        window_->show();
        QSignalSpy idle(window_.get(), &CVelbrinDlg::becameIdle);
        QAction* decodeFolder = window_->findChild<QAction*>("decodeFolder");
        QCOMPARE(decodeFolder->text(), "Decode &Folder...");

        // Cancelled: nothing queued.
        decodeFolder->trigger();
        QVERIFY(!cancelButton()->isEnabled());
        decodeFolder->trigger();
        QVERIFY(idle.wait());
        QCOMPARE(logLines(), (QStringList{"Decoding \"in/a.uue\"...", "-> Extracted \"sample data.bin\"",
                                          "Decoding \"in/a.uue\" complete!"}));
    }

    // A FIFO input keeps the job blocked partway through big.bin until more lines are written.
    // SIGPIPE is ignored so that writes after the reader has closed fail instead of ending the
    // test program.
    void closingDuringAJobAsksAndStoppingRemovesThePartialFile()
    {
        // The input is a FIFO, so that the job stands in the middle of its output file until the
        // test writes more; the writer's last lines may find it closed.
        const auto previous = std::signal(SIGPIPE, SIG_IGN);
        // mkfifo makes the named pipe that the job reads as its input.
        const QString fifo = folder_->filePath("mail.uue");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        Preferences preferences;
        preferences.useDecodeDirectory = preferences.decodeDirectoryKnown = true;
        preferences.decodeDirectory = folder_->filePath("out").toStdString();
        setCurrentPreferences(preferences);
        const QString partial = folder_->filePath("out/big.bin");

        QStringList asked;
        bool answer = false;
        window_->setQuitQuestion([&] {
            asked << label("status");
            return answer;
        });
        QSignalSpy finished(window_.get(), &QDialog::finished);
        window_->show();
        // Queued straight on the worker rather than dropped on the window.
        QVERIFY(thread_->AddJob(fifo.toStdString()));

        // Lines of 45 zero bytes, written from a thread of their own: the open waits for the job.
        const QByteArray line = "M" + QByteArray(60, '`') + "\n";
        // Set when the writer may send its last 2000 lines (90000 bytes more); the first 4000
        // lines give 180000 bytes.
        std::atomic<bool> more{false};
        // Opening the FIFO for writing blocks until the job opens it for reading, so this runs on
        // a thread of its own.
        std::thread writer([&] {
            QFile out(fifo);
            if (!out.open(QIODevice::WriteOnly))
                return;
            out.write("begin 644 big.bin\n");
            for (int i = 0; i < 4000; ++i)
                out.write(line);
            out.flush();
            while (!more)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (int i = 0; i < 2000; ++i)
                out.write(line);
        });
        // However the test ends, the writer gets its last lines out and ends too.
        struct Finish {
            // Destroyed before the writer thread. Its destructor lets the writer finish and joins
            // it, so an early return from a failed check never destroys a joinable std::thread,
            // which would call std::terminate.
            std::atomic<bool>& more;
            std::thread& writer;
            ~Finish()
            {
                more = true;
                if (writer.joinable())
                    writer.join();
            }
        } finish{more, writer};
        // The partial output file exists once the job has written the first lines and is blocked
        // waiting for the rest.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(partial), 10000);
        QTRY_COMPARE(label("status"), "Decoding \"mail.uue\"...");

        // No: the job goes on and the window stays.
        window_->close();
        // The question is asked once, while the job runs, and is shown the status at that moment.
        QCOMPARE(asked, QStringList{"Decoding \"mail.uue\"..."});
        QVERIFY(window_->isVisible());
        QVERIFY(!gCancelFlag);

        // Yes: stopped as Cancel stops it; the window closes once the job has ended.
        answer = true;
        window_->close();
        // Saying yes sets the same global flag that Cancel sets.
        QVERIFY(gCancelFlag);
        QCOMPARE(label("status"), "Cancelling...");
        // Lets the writer send its last lines, so the job's blocked read returns and the job can
        // see the cancel and end.
        more = true;
        QVERIFY(finished.wait(10000));
        // Joined here, so the Finish guard finds the thread no longer joinable.
        writer.join();
        std::signal(SIGPIPE, previous);
        setCurrentPreferences(Preferences{});
        // The cancelled job removes the incomplete output and logs the removal.
        QVERIFY(!QFileInfo::exists(partial));
        QVERIFY(logLines().contains("Removed the incomplete file \"big.bin\""));
    }

    // A larger size opens the log. Closing and reopening twice must give the same place and size
    // each time, and closing with the log hidden brings the next start back at the base height.
    void theWindowIsRememberedAcrossTwoStarts()
    {
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        const QSize base = window_->size();
        window_->move(123, 77);
        window_->resize(base.width() + 90, base.height() + 160);
        QCoreApplication::processEvents();
        QVERIFY(window_->log().isShown());
        const QPoint place = window_->pos();
        window_->close();
        // Only the window is reset here; makeWindow below replaces the worker as well.
        window_.reset();

        // Started twice, it stays where it was: no creeping by the frame's size.
        for (int start = 0; start < 2; ++start) {
            makeWindow();
            window_->show();
            QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
            QTRY_VERIFY(window_->log().isShown());
            QCOMPARE(window_->pos(), place);
            QCOMPARE(window_->size(), QSize(base.width() + 90, base.height() + 160));
            if (start == 0)
                window_->close();
        }

        // Closed without its log, it starts without it.
        window_->findChild<QMenuBar*>()->actions()[2]->menu()->actions()[1]->trigger();
        QCoreApplication::processEvents();
        window_->close();
        makeWindow();
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QCoreApplication::processEvents();
        QVERIFY(!window_->log().isShown());
        // With the log hidden the height falls back to base, while the extra 90 of width stays.
        QCOMPARE(window_->size(), QSize(base.width() + 90, base.height()));
    }

    // A saved place far off the primary screen must come back inside that screen's available area
    // at the next start.
    void aPlaceOffEveryScreenIsMovedOntoThePrimaryOne()
    {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        // As after a start on a second monitor that is gone now.
        window_->move(screen.right() + 3000, screen.bottom() + 2000);
        QCoreApplication::processEvents();
        QCOMPARE(window_->pos().x(), screen.right() + 3000);
        window_->close();

        makeWindow();
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QVERIFY2(screen.contains(window_->geometry()),
                 qPrintable(QString("%1,%2").arg(window_->x()).arg(window_->y())));
    }

    // The name holds an escape sequence and a BEL. The status label elides the name in the middle
    // with U+2026, and the tooltip and the log show those bytes as \x escapes, never raw.
    void longNamesAreElidedInTheMiddleAndControlCharactersShown()
    {
        const QString name = QString(80, 'a') + "\x1b]0;owned\x07" + QString(80, 'z') + ".uue";
        const QString file = folder_->filePath(name);
        apptest::writeFile(file, apptest::sampleUU());
        apptest::StartGate gate(*thread_);
        window_->show();
        QSignalSpy idle(window_.get(), &CVelbrinDlg::becameIdle);
        drop({file});
        gate.waitUntilHeld();
        QCoreApplication::processEvents();
        const QString status = label("status");
        // The status keeps the start and end of the name, with an ellipsis where the middle was
        // cut.
        QVERIFY2(status.startsWith("Decoding \"aaa") && status.endsWith("zz.uue\"...") && status.contains(QChar(0x2026)),
                 qPrintable(status));
        QVERIFY(window_->findChild<QLabel*>("status")->toolTip().contains("\\x1B]0;owned\\x07"));
        gate.open();
        QVERIFY(idle.wait());
        const QStringList lines = logLines();
        QVERIFY(lines.contains("Decoding \"" + QString(80, 'a') + "\\x1B]0;owned\\x07" + QString(80, 'z') + ".uue\"..."));
        for (const QString& line : lines)
            QVERIFY(!line.contains(QChar(0x1b)) && !line.contains(QChar(0x07)));
    }

    // Growing the height by less than kMinimumLogHeight snaps back to base with the log hidden.
    // Growing by at least that much shows the log at the extra height, for example 150 of extra
    // height gives a log 150 high. Hiding the log returns to base, and showing it again brings
    // back its last height.
    void theLogFollowsTheWindowHeight()
    {
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        const QSize base = window_->size();
        const CVelbrinLog& log = window_->log();
        // The third menu is the window menu; its first item shows the log and its second hides it.
        QMenu* windowMenu = window_->findChild<QMenuBar*>()->actions()[2]->menu();
        QAction* showLog = windowMenu->actions()[0];
        QAction* hideLog = windowMenu->actions()[1];
        QVERIFY(showLog->isEnabled() && !hideLog->isEnabled());

        const auto resizeTo = [&](int width, int height) {
            window_->resize(width, height);
            QCoreApplication::processEvents();
        };
        // One short of the log's minimum height: the window snaps back to its base size.
        resizeTo(base.width(), base.height() + CVelbrinDlg::kMinimumLogHeight - 1);
        QCOMPARE(window_->size(), base);
        QVERIFY(!log.isShown() && log.isHidden());

        // Wider at will, the log as wide as the window; never narrower than at first.
        resizeTo(base.width() - 40, base.height());
        QCOMPARE(window_->width(), base.width());
        resizeTo(base.width() + 300, base.height() + CVelbrinDlg::kMinimumLogHeight);
        QCOMPARE(window_->width(), base.width() + 300);
        QVERIFY(log.isShown() && log.isVisible());
        QCOMPARE(log.height(), CVelbrinDlg::kMinimumLogHeight);
        QCOMPARE(log.width(), base.width() + 300);
        // The text field with it: long lines need no scrolling that the window could spare.
        QVERIFY(log.textField()->width() > base.width());
        QVERIFY(!showLog->isEnabled() && hideLog->isEnabled());

        resizeTo(base.width(), base.height() + 150);
        QCOMPARE(log.height(), 150);
        hideLog->trigger();
        QCoreApplication::processEvents();
        QCOMPARE(window_->size(), base);
        QVERIFY(!log.isShown());
        // Shown again at the height it had.
        showLog->trigger();
        QCoreApplication::processEvents();
        QCOMPARE(window_->height(), base.height() + 150);
        QCOMPARE(log.height(), 150);
    }

    // Copy is enabled only when the log is shown and has a selection; a line alone, or a shown log
    // with nothing selected, is not enough.
    void copyIsOfferedOnlyForASelectionInTheShownLog()
    {
        window_->show();
        QAction* copy = window_->findChild<QMenuBar*>()->actions()[1]->menu()->actions()[0];
        window_->log().appendLine("some line");
        QVERIFY(!copy->isEnabled());
        window_->resize(window_->width(), window_->height() + 120);
        QCoreApplication::processEvents();
        QVERIFY(window_->log().isShown());
        QVERIFY(!copy->isEnabled());
        window_->log().textField()->selectAll();
        QVERIFY(copy->isEnabled());
    }

    void helpContentsOpensTheHelpFileOrSaysWhyNot()
    {
        // The fourth menu is the help menu, and its first item is Contents.
        const auto contents = [this] { return window_->findChild<QMenuBar*>()->actions()[3]->menu()->actions()[0]; };
        QList<QUrl> opened;
        bool opens = true;
        window_->setHelpOpener([&](const QUrl& url) {
            opened << url;
            return opens;
        });
        // The tests have no help page installed beside them.
        QCOMPARE(CVelbrinDlg::helpPage(), QString());
        // With no help page and no help file set, the notice names the missing file's absolute
        // path.
        QVERIFY(noticeOf(contents()).startsWith("The help file is missing:\n/"));
        QVERIFY(opened.isEmpty());

        const QString page = folder_->filePath("velbrin help.html");
        apptest::writeFile(page, "<html></html>\n");
        Preferences preferences;
        preferences.helpFile = page.toStdString();
        setCurrentPreferences(preferences);
        // With a help file set, the opener gets its file URL and no notice appears; an opener that
        // fails gives the second notice below.
        QCOMPARE(noticeOf(contents()), QString());
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(page)});

        opens = false;
        QCOMPARE(noticeOf(contents()), "No program could open the help file:\n" + page);

        // The desktop's own way, on a system without xdg-open.
        makeWindow();
        {
            // PATH holds only the temporary folder, so no opener program can be found there; PATH
            // is restored when this scope ends.
            const EnvironmentChange noOpener{{"PATH", QFile::encodeName(folder_->path())}};
            QCOMPARE(noticeOf(contents()), "No program could open the help file:\n" + page);
        }
        setCurrentPreferences(Preferences{});
    }

    void theTextsAreFrenchInAFrenchEnvironment()
    {
        {
            // LC_ALL and LC_MESSAGES are unset so that LANG decides. The language is chosen while
            // the change holds, and the variables are restored right after.
            const EnvironmentChange french{{"LC_ALL", {}}, {"LC_MESSAGES", {}}, {"LANG", "fr_FR.UTF-8"}};
            setLanguage(languageFromEnvironment());
        }

        // Made after the language change, so the new window is built with the French texts;
        // cleanup sets English again.
        makeWindow();
        QCOMPARE(window_->windowTitle(), "Velbrin pour Linux");
        QCOMPARE(label("hint"), "Glissez les fichiers et les dossiers dans cette fenêtre pour les décoder");
        QCOMPARE(cancelButton()->text(), "Annuler");
        QStringList menus;
        for (QAction* menu : window_->findChild<QMenuBar*>()->actions()) {
            menus << menu->text();
            for (QAction* item : menu->menu()->actions()) {
                // Separators are left out, so only menu titles and item texts are compared.
                if (!item->isSeparator())
                    menus << item->text();
            }
        }
        QCOMPARE(menus, (QStringList{"&Fichier", "Déc&oder...", "Décoder un &dossier...", "&Quitter", "&Édition", "&Copier", "&Préférences...",
                                     "Fenê&tre", "&Afficher le rapport", "&Masquer le rapport", "&Aider", "&Contenus",
                                     "À &propos de Velbrin..."}));
        QCOMPARE(window_->log().findChild<QLabel*>("logLabel")->text(), "Rapport");

        CVelbrinPreferencesWindow preferences;
        QCOMPARE(preferences.windowTitle(), "Préférences");
        QCOMPARE(preferences.findChild<QPushButton*>("apply")->text(), "Appliquer");
        QCOMPARE(preferences.findChild<QPushButton*>("cancel")->text(), "Annuler");
        CVelbrinAboutDlg about;
        QCOMPARE(about.windowTitle(), "À propos de Velbrin");
        QCOMPARE(about.findChild<QLabel*>("product")->text(), "Velbrin");
        QVERIFY(about.findChild<QLabel*>("version")->text().startsWith("Vérsion " VELBRIN_VERSION " pour"));
        QCOMPARE(about.findChild<QPushButton*>("close")->text(), "Fermer");
    }
};

// Runs at start-up, adding this test object to the registry that main runs through.
const bool kRegistered = apptest::registerTest<CVelbrinDlgTest>();

} // namespace

#include "CVelbrinDlgTest.moc"
