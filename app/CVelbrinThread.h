// The worker thread: its job queue, one job per wake-up, and the notifications it sends the window.
#pragma once

#include "DecodeJobs.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class JobListener;
class CVelbrinThread;

// Lives in the worker thread: each wake-up is a queued call of wake(), made by name so that the
// call carries no data of ours from one thread to the other.
class CVelbrinWaker : public QObject {
    Q_OBJECT

public:
    explicit CVelbrinWaker(CVelbrinThread& thread) : thread_(thread) {}

public slots:
    void wake();

private:
    CVelbrinThread& thread_;
};

// Decodes the queued paths one after the other. Every notification is a signal emitted on the
// thread that caused it; receivers connect with Qt::QueuedConnection, so that each sees the
// notifications of one job in the order they happened, and the queued ones of a job before its start.
class CVelbrinThread : public QThread {
    Q_OBJECT

public:
    explicit CVelbrinThread(QObject* parent = nullptr);
    ~CVelbrinThread() override;

    // Queues the paths in order and wakes the worker once for each; from either thread. Refused
    // while a cancel is pending; a path named "." or ".." is left out, since its job would start
    // nothing and the window would wait for it. Returns how many were queued.
    int AddJobs(const std::vector<std::string>& paths);
    bool AddJob(const std::string& path) { return AddJobs({path}) == 1; }

    // Ends the worker's loop once the running job, if any, is over.
    void requestQuit() { quit(); }

signals:
    void jobQueued(const QString& path);
    void jobStarted(const QString& path);
    void jobComplete(const QString& path);
    void jobAborted(const QString& path);
    void fileExtracted(const QString& path);
    // The text of the error that aborts a job, sent before its jobAborted; also other lines of
    // the log that report no failure.
    void errorLine(const QString& text);
    // Damage that still gave a file: the job completes with warnings.
    void warningLine(const QString& text);

protected:
    void run() override;

private:
    friend class CVelbrinWaker;

    // One wake-up: the first queued path, if the queue still holds one.
    void takeJob();

    std::mutex queueLock_;
    std::deque<std::string> queue_;
    CVelbrinWaker waker_;
    // Turns the job procedure's reports into this thread's signals.
    std::unique_ptr<JobListener> listener_;
    DecodeJobs jobs_;
};
