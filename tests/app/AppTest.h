// What the window tests share: their registry, sample files, and a gate that holds the worker.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSemaphore>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class CVelbrinThread;

namespace apptest {

using Factory = std::function<std::unique_ptr<QObject>()>;
std::vector<Factory>& registry();

// Each test file registers its test object once, at start-up.
template <class Test> bool registerTest()
{
    registry().push_back([] { return std::make_unique<Test>(); });
    return true;
}

// A UU-encoded file from sharutils that decodes to "sample data.bin".
QByteArray sampleUU();
// No format accepts it.
inline const QByteArray kNoise("\xff\xfe\x80 not an encoded file\n");
void writeFile(const QString& path, const QByteArray& content);

// Holds the worker at the start of its first job until opened, so that a test can act while a
// job runs. Connect it after the window, so that the window is told of the start first.
class StartGate {
public:
    explicit StartGate(CVelbrinThread& thread);
    ~StartGate();
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;

    // Returns once the worker stands at the gate.
    void waitUntilHeld();
    void open();

private:
    struct State {
        std::atomic<bool> used{false};
        QSemaphore held;
        QSemaphore opened;
    };
    std::shared_ptr<State> state_;
    QMetaObject::Connection connection_;
};

} // namespace apptest
