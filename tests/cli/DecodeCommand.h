// Runs velbrin-decode as a script would, for the tests of the command.
#pragma once

#include <string>
#include <vector>

namespace test {

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs velbrin-decode with the arguments in folder, its stdin from input, stdout and stderr caught
// in files under scratch, in a language-neutral environment plus the given variables. With
// errToTerminal, stderr is a pseudo-terminal instead of a file.
CommandResult runDecode(const std::string& folder, const std::string& scratch, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& variables = {}, bool errToTerminal = false,
                        const std::string& input = "/dev/null");

} // namespace test
