// velbrin's arguments: --help and --version, read before any window exists; every other
// argument is a path to decode.
#include "CVelbrinCommandLine.h"

#include "StringTable.h"
#include "VekCatalogue.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>

namespace {

const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

int usageError(const std::string& problem)
{
    std::fprintf(stderr, "velbrin: %s\n%s\n%s\n", problem.c_str(), stringText(kWindowUsageText).c_str(),
                 stringText(kWindowTryHelpText).c_str());
    return kExitUsage;
}

} // namespace

std::optional<int> parseVelbrinArguments(int argc, char** argv, std::vector<std::string>& paths)
{
    // 0 makes glibc start afresh; getopt stays quiet and the errors are ours, in the user's language.
    optind = 0;
    opterr = 0;
    for (int code; (code = ::getopt_long(argc, argv, ":hV", kOptions, nullptr)) != -1;) {
        switch (code) {
        case 'h':
            std::printf("%s\n%s", stringText(kWindowUsageText).c_str(), stringText(kWindowHelpText).c_str());
            return kExitClean;
        case 'V':
            std::printf("velbrin %s\n", VELBRIN_VERSION);
            return kExitClean;
        default: {
            // A short option is named by its letter; a long one (unknown, ambiguous, or given a
            // value) has used its whole argument.
            const bool shortOption = optopt > 0 && optopt < 256 && !std::strchr("hV", optopt);
            const std::string typed = shortOption ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
            return usageError(Vek::formatString(stringText(kUnknownOptionText), {typed}));
        }
        }
    }
    for (int i = optind; i < argc; ++i)
        paths.emplace_back(argv[i]);
    return std::nullopt;
}
