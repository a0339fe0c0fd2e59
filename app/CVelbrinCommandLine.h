// velbrin's arguments: --help and --version, read before any window exists; every other
// argument is a path to decode.
#pragma once

#include <optional>
#include <string>
#include <vector>

// How the program ends, as velbrin-decode's statuses: a run started with paths reports its jobs.
enum VelbrinExitStatus : int {
    kExitClean = 0,
    kExitAborted = 1,
    kExitUsage = 2,
    kExitWarnings = 3,
};

// Reads the arguments as GNU tools do: -h/--help and -V/--version (or an unambiguous abbreviation)
// print to stdout, an unknown option prints usage to stderr, "--" makes every later argument a
// path, "-" alone is a path. Returns the exit status when the program ends here; otherwise fills
// the paths in the order given and returns nothing. Needs no display.
std::optional<int> parseVelbrinArguments(int argc, char** argv, std::vector<std::string>& paths);
