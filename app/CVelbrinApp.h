// The application: brings the program up in order, runs the window, and stops the worker.
#pragma once

#include <string>
#include <vector>

class CVelbrinApp {
public:
    // How long the worker may take to finish its job once the window has closed.
    static constexpr int kQuitWaitMilliseconds = 1000;

    // Needs a QApplication. Every path is queued as it is given, none read as an option; with
    // paths the window closes itself after the last job if every job went well. Returns the
    // program's exit status: with paths, velbrin-decode's for the runs of the window.
    int InitInstance(const std::vector<std::string>& paths);
};
