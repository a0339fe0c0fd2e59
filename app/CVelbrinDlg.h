// The main window: status, file counter, progress, Cancel, the drop hint, menus and the log pane.
#pragma once

#include <QAction>
#include <QDialog>
#include <QIcon>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class CVelbrinLog;
class CVelbrinThread;
class QLabel;
class QProgressBar;
class QPushButton;

class CVelbrinDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kProgressMilliseconds = 250;
    // The least log height; a window dragged shorter than its base height plus this hides the log.
    static constexpr int kMinimumLogHeight = 100;

    explicit CVelbrinDlg(QWidget* parent = nullptr);
    ~CVelbrinDlg() override;

    // A command-line path: queued when the window first shows, and the window then closes itself
    // once the queue has run empty, unless a job failed, warned or was cancelled.
    void AddPendingFile(const std::string& path);
    // What the program ends with, as velbrin-decode's statuses: for a window started with paths,
    // the worst of its runs (a cancelled one counts as aborted); 0 for one started without.
    int exitStatus() const;
    // Connects the worker's notifications; call before the window shows.
    void SetThread(CVelbrinThread* thread);

    CVelbrinLog& log() const { return *log_; }

    // The program's icon, drawn rather than loaded, so that the program needs no files of its own.
    static QIcon programIcon();

    // The folder File > Decode Folder... asks for; empty when the user cancels. Tests replace it.
    using FolderChooser = std::function<QString()>;
    void setFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }
    // Whether closing the window during a job stops the job and quits. Tests replace it.
    using QuitQuestion = std::function<bool()>;
    void setQuitQuestion(QuitQuestion question) { askQuit_ = std::move(question); }
    // The page Help > Contents and F1 open: the preference helpfile, else the page installed with
    // the program; empty when there is none.
    static QString helpPage();
    // Opens the help page; false when nothing could (no xdg-open, or the desktop refused). Tests
    // replace it.
    using HelpOpener = std::function<bool(const QUrl&)>;
    void setHelpOpener(HelpOpener opener) { openHelp_ = std::move(opener); }

signals:
    // The last job has ended or a cancel has run its course; the counters are at zero again.
    void becameIdle();

public slots:
    // Saves the window's place and log before it closes, whoever closes it.
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenus();
    // How many of the paths the worker queued.
    int addJobs(const std::vector<std::string>& paths);

    void onJobQueued(const QString& path);
    void onJobStarted(const QString& path);
    void onJobComplete(const QString& path);
    void onJobAborted(const QString& path);
    void onFileExtracted(const QString& path);
    void leaveWaiting(const QString& path);
    void onWarningLine(const QString& text);
    void setStatus(const QString& text);
    void showStatus();
    // The outcome of the run that just ended, in the status line and, after failures, the log.
    void showOutcome(int jobs, int files);
    bool busy() const { return jobsQueued_ > 0; }
    void restoreWindowState();
    void saveWindowState() const;
    void onProgressTick();
    void showCounter();
    void cancel();
    void returnToIdle();

    void decodeFiles();
    void decodeFolder();
    void copy();
    void showPreferences();
    void showLog();
    void hideLog();
    void setLogShown(bool shown);
    void updateActions();
    void helpContents();
    void about();

    CVelbrinThread* thread_ = nullptr;
    std::vector<std::string> pendingPaths_;
    bool autoClose_ = false;
    bool startedWithPaths_ = false;
    // The worst exit status of the runs so far.
    int worstStatus_ = 0;
    bool initialised_ = false;

    int jobsQueued_ = 0;
    // Folders are jobs that stand for their files: the counter shows files only.
    int foldersQueued_ = 0;
    int foldersStarted_ = 0;
    int jobsStarted_ = 0;
    // Of the run under way: jobs that ended in an error (not by the user's cancel), and jobs
    // that completed with warnings.
    int jobsAborted_ = 0;
    int jobsWarned_ = 0;
    int jobsCompleted_ = 0;
    bool jobWarned_ = false;
    int filesExtracted_ = 0;
    // The run was cancelled: it ends with the inputs it did not decode.
    bool cancelled_ = false;
    // Queued and not started yet, in queue order: what a cancel leaves undecoded.
    std::deque<QString> waiting_;
    // The user chose to stop the jobs and quit: the window closes when they have ended.
    bool quitWhenIdle_ = false;
    // The status line's whole text; the label shows it elided to its width.
    QString statusText_;
    QTimer progressTimer_;

    QLabel* status_;
    QLabel* counter_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QLabel* hint_;
    CVelbrinLog* log_;

    // Taken at the first size event: the window without its log.
    QSize base_;
    int logHeight_ = kMinimumLogHeight;

    // Restored at the first size event: the log as it was when the window last closed.
    bool restoreLog_ = false;
    FolderChooser chooseFolder_;
    QuitQuestion askQuit_;
    HelpOpener openHelp_;

    QAction* copyAction_ = nullptr;
    QAction* showLogAction_ = nullptr;
    QAction* hideLogAction_ = nullptr;
};
