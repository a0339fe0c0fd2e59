// A JobListener that writes down what it is told, one "event argument" string per call.
#pragma once

#include "JobListener.h"

#include <functional>
#include <string>
#include <vector>

namespace test {

class RecordingListener : public JobListener {
public:
    void jobQueued(const std::string& path) override { events.push_back("queued " + path); }
    void jobStarted(const std::string& path) override
    {
        events.push_back("started " + path);
        if (onStarted)
            onStarted();
    }
    void jobComplete(const std::string& path) override { events.push_back("complete " + path); }
    void jobAborted(const std::string& path) override { events.push_back("aborted " + path); }
    void fileExtracted(const std::string& path) override { events.push_back("extracted " + path); }
    void errorLine(const std::string& text) override { events.push_back("error " + text); }
    // Not an event: progress comes as often as the engine likes.
    void jobProgress(double percent) override
    {
        progress.push_back(percent);
        if (onProgress)
            onProgress();
    }

    std::vector<std::string> events;
    std::vector<double> progress;
    // Lets a test act in the middle of a job: cancel it, or throw.
    std::function<void()> onStarted;
    std::function<void()> onProgress;
};

} // namespace test
