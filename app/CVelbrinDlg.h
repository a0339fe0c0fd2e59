// The main window: status, file counter, progress, Cancel, the drop hint, menus and the log pane.
#pragma once

#include <QAction>
#include <QDialog>
#include <QIcon>
#include <QSize>
#include <QString>
#include <QTimer>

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
    // once the queue has run empty.
    void AddPendingFile(const std::string& path);
    // Connects the worker's notifications; call before the window shows.
    void SetThread(CVelbrinThread* thread);

    CVelbrinLog& log() const { return *log_; }

    // The program's icon, drawn rather than loaded, so that the program needs no files of its own.
    static QIcon programIcon();

signals:
    // The last job has ended or a cancel has run its course; the counters are at zero again.
    void becameIdle();

protected:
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
    void onProgressTick();
    void showCounter();
    void cancel();
    void returnToIdle();

    void decodeFiles();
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
    bool initialised_ = false;

    int jobsQueued_ = 0;
    int jobsStarted_ = 0;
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

    QAction* copyAction_ = nullptr;
    QAction* showLogAction_ = nullptr;
    QAction* hideLogAction_ = nullptr;
};
