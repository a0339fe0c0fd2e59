// The application: brings the program up in order, runs the window, and stops the worker.
#include "CVelbrinApp.h"

#include "CVelbrinDlg.h"
#include "CVelbrinThread.h"
#include "DecodeJobs.h"
#include "DesktopOpener.h"
#include "Interface.h"
#include "MIMEDatabase.h"
#include "Preferences.h"
#include "VelbrinGlobals.h"

#include <QDeadlineTimer>

#include <cstdlib>
#include <memory>

int CVelbrinApp::InitInstance(const std::vector<std::string>& paths)
{
    registerMessages();
    setCurrentPreferences(loadPreferences());
    setSuffixLookup(&mimeDatabaseSuffix);
    setActiveLookup(&mimeDatabaseActive);
    velbrinInterface().setOpener(&openWithDesktop);

    auto window = std::make_unique<CVelbrinDlg>();
    auto thread = std::make_unique<CVelbrinThread>();
    thread->start();
    window->SetThread(thread.get());
    // Absolute at once: every job changes the current directory while it runs.
    for (const std::string& path : paths)
        window->AddPendingFile(absolutePath(path));

    window->exec();
    const int status = window->exitStatus();

    thread->requestQuit();
    if (!thread->wait(QDeadlineTimer(kQuitWaitMilliseconds))) {
        // A decode still running is not waited for: the process ends, and the worker with it.
        std::_Exit(status);
    }
    thread.reset();
    window.reset();
    return status;
}
