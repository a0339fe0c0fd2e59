// The worker thread: its job queue, one job per wake-up, and the notifications it sends the window.
#include "CVelbrinThread.h"

#include "JobListener.h"
#include "Preferences.h"
#include "ThreadHandover.h"
#include "VekFileSystem.h"
#include "VelbrinGlobals.h"

namespace {

QString toQString(const std::string& text)
{
    return QString::fromStdString(text);
}

// Each DecodeJobs report becomes the matching signal, emitted on whichever thread reports it.
// AddJobs reports jobQueued on its caller's thread.
class SignalListener : public JobListener {
public:
    explicit SignalListener(CVelbrinThread& thread) : thread_(thread) {}

    void jobQueued(const std::string& path) override { emit thread_.jobQueued(toQString(path)); }
    void jobStarted(const std::string& path) override { emit thread_.jobStarted(toQString(path)); }
    void jobComplete(const std::string& path) override { emit thread_.jobComplete(toQString(path)); }
    void jobAborted(const std::string& path) override { emit thread_.jobAborted(toQString(path)); }
    void fileExtracted(const std::string& path) override { emit thread_.fileExtracted(toQString(path)); }
    void errorLine(const std::string& text) override { emit thread_.errorLine(toQString(text)); }
    void warningLine(const std::string& text) override { emit thread_.warningLine(toQString(text)); }
    // The window polls the progress value instead.
    void jobProgress(double) override {}

private:
    CVelbrinThread& thread_;
};

} // namespace

// DecodeJobs gets two callbacks: one queues a further path through AddJob, and one empties the
// queue under its lock. The waker's queued wake calls then run in this thread's event loop.
CVelbrinThread::CVelbrinThread(QObject* parent)
    : QThread(parent), waker_(*this), listener_(std::make_unique<SignalListener>(*this)),
      jobs_(
          *listener_, [this](const std::string& path) { AddJob(path); },
          [this] {
              const std::lock_guard lock(queueLock_);
              queue_.clear();
          })
{
    waker_.moveToThread(this);
}

// The loop ends after any running job. handOverReceived pairs with the handOverSent at the end of
// run, so the worker's writes come before the members are destroyed.
CVelbrinThread::~CVelbrinThread()
{
    quit();
    wait();
    handOverReceived(this);
}

int CVelbrinThread::AddJobs(const std::vector<std::string>& paths)
{
    if (gCancelFlag)
        return 0;
    int queued = 0;
    {
        // All under one lock, so that the worker cannot start the first before the last is counted.
        const std::lock_guard lock(queueLock_);
        for (const std::string& path : paths) {
            const std::string name = Vek::splitPath(path).name;
            if (name == "." || name == "..")
                continue;
            queue_.push_back(path);
            listener_->jobQueued(path);
            ++queued;
        }
    }
    // Each queued path gets one wake. For example, with three paths of which one is "..", two are
    // queued and two wakes follow.
    for (int i = 0; i < queued; ++i)
        QMetaObject::invokeMethod(&waker_, "wake", Qt::QueuedConnection);
    return queued;
}

void CVelbrinWaker::wake()
{
    thread_.takeJob();
}

void CVelbrinThread::run()
{
    exec();
    handOverSent(this);
}

void CVelbrinThread::takeJob()
{
    std::string path;
    {
        const std::lock_guard lock(queueLock_);
        if (queue_.empty())
            return;
        // The lock is released before decoding, so AddJobs can queue more while a job runs.
        // Preferences are read fresh for each job.
        path = std::move(queue_.front());
        queue_.pop_front();
    }
    jobs_.process(path, currentPreferences());
}
