// Runs velbrin-decode as a script would, for the tests of the command.
#include "DecodeCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace test {

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

// The child's environment, argv and file descriptors are built first, then it is spawned and
// waited for. Its stdout is read back from a file under scratch, and its stderr from a file or
// from the pseudo-terminal's master side.
CommandResult runDecode(const std::string& folder, const std::string& scratch, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& variables, bool errToTerminal, const std::string& input)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        // The name keeps its '=', so a given "LANG=C" does not start with "LANGUAGE=" and replaces
        // only LANG. An entry without '=' gives find() npos, and npos + 1 is 0, so its name is
        // empty.
        const std::string name = variable.substr(0, variable.find('=') + 1);
        const bool given = std::any_of(variables.begin(), variables.end(),
                                       [&](const std::string& v) { return v.starts_with(name); });
        // The four locale variables are always dropped, so the child's language comes only from
        // the variables passed in.
        if (!given && name != "LC_ALL=" && name != "LC_MESSAGES=" && name != "LANG=" && name != "LANGUAGE=")
            environment.push_back(variable);
    }
    environment.insert(environment.end(), variables.begin(), variables.end());

    std::vector<std::string> words{VELBRIN_DECODE_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The argv and envp pointers point into the strings of words and environment. Those vectors
    // must stay unchanged until posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    int master = -1;
    int slave = -1;
    // On failure the run goes on with slave at -1, so the dup2 action below has no valid
    // descriptor to copy.
    if (errToTerminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        ADD_FAILURE() << "no pseudo-terminal";
    const std::string outPath = scratch + "/out.txt";
    const std::string errPath = scratch + "/err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child in this order, and the chdir comes last. input, outPath
    // and errPath are therefore resolved from the test's working directory, not from folder.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errToTerminal)
        posix_spawn_file_actions_adddup2(&actions, slave, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    CommandResult result;
    // posix_spawn does not search PATH, so argv[0] must be a path. If the spawn fails, status
    // stays -1.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal also gives -1.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = readFile(outPath);
    // The parent's copy of the slave side is closed before reading. Otherwise the master would
    // never see the far end close, and the read loop would not end.
    if (errToTerminal) {
        ::close(slave);
        char buffer[4096];
        for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
            result.err.append(buffer, static_cast<std::size_t>(got));
        ::close(master);
    } else {
        result.err = readFile(errPath);
    }
    return result;
}

} // namespace test
