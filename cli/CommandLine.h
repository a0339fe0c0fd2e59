// velbrin-decode's options: parsed as GNU tools parse theirs, with usage errors and help in the
// user's language.
#pragma once

#include "Preferences.h"

#include <string>
#include <vector>

struct CommandLine {
    Preferences preferences;
    bool quiet = false;
    // Inputs decoded at once: 1 runs them in this process, one after the other; 0 means one per
    // online core.
    int jobs = 1;
    // Lists the split posts waiting in the stores of the folders given as paths (or of the
    // output directory: -o DIR, else the current one) instead of decoding.
    bool pending = false;
    // In the order given; "-" stands for the standard input.
    std::vector<std::string> paths;
};

// Usage errors end the command with this status.
inline constexpr int kUsageStatus = 2;

// Fills the command line from the arguments: bundled short options (-qo DIR, -oDIR), long ones
// with their value after "=" or in the next argument, unambiguous abbreviations of long options,
// options and paths in any order, "--" before paths only. --lang is applied first, wherever it
// stands, so that help and usage errors follow it. Prints help, version or a usage error and
// returns the exit status when the command ends here, or -1 to go on.
int parseCommandLine(int argc, char** argv, CommandLine& commandLine);
