// velbrin-decode's options: parsed as GNU tools parse theirs, with usage errors and help in the
// user's language.
#include "CommandLine.h"

#include "DecodeJobs.h"
#include "StringTable.h"
#include "VekCatalogue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <limits>
#include <optional>
#include <string_view>

namespace {

// Long options without a short form.
enum LongOnly : int {
    kFancyMIME = 256,
    kNoFancyMIME,
    kCleanupMIME,
    kTimestamped,
    kDeleteOriginals,
    kOpen,
    kLang,
    kPending,
};

const option kOptions[] = {
    {"output-dir", required_argument, nullptr, 'o'},
    {"fancy-mime", no_argument, nullptr, kFancyMIME},
    {"no-fancy-mime", no_argument, nullptr, kNoFancyMIME},
    {"cleanup-mime", no_argument, nullptr, kCleanupMIME},
    {"timestamped", no_argument, nullptr, kTimestamped},
    {"delete-originals", no_argument, nullptr, kDeleteOriginals},
    {"open", no_argument, nullptr, kOpen},
    {"pending", no_argument, nullptr, kPending},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"lang", required_argument, nullptr, kLang},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// A leading ":" reports a missing value as ':' and keeps getopt itself quiet.
const char kShortOptions[] = ":o:j:qhV";

int usageError(const std::string& message)
{
    std::fprintf(stderr, "velbrin-decode: %s\n%s\n%s\n", message.c_str(), stringText(kUsageText).c_str(),
                 stringText(kTryHelpText).c_str());
    return kUsageStatus;
}

std::string formatted(int id, const std::string& argument)
{
    return Vek::formatString(stringText(id), {argument});
}

// The option whose value getopt has just taken, as the user typed it: its long name (or an
// abbreviation) without the value after "=", or its letter.
std::string optionTyped(char** argv, char letter)
{
    std::string_view element = argv[optind - 1];
    // A value of its own (empty or not): the option stands before it.
    if (element.empty() || (optarg != nullptr && element.data() == optarg))
        element = argv[optind - 2];
    if (element.starts_with("--"))
        return std::string(element.substr(0, element.find('=')));
    return std::string("-") + letter;
}

// How many long options the typed "--name" abbreviates, when none is named exactly.
int longMatches(const std::string& typed)
{
    if (!typed.starts_with("--"))
        return 0;
    const std::string_view name = std::string_view(typed).substr(2);
    int matches = 0;
    for (const option* entry = kOptions; entry->name; ++entry) {
        if (name == entry->name)
            return 1;
        if (std::string_view(entry->name).starts_with(name))
            ++matches;
    }
    return matches;
}

// A count of jobs: decimal digits only, as many as an int holds.
std::optional<int> jobCount(const char* text)
{
    if (*text == '\0' || std::strspn(text, "0123456789") != std::strlen(text))
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

bool setLanguageCode(const char* code)
{
    if (std::strcmp(code, "en") == 0)
        setLanguage(Language::English);
    else if (std::strcmp(code, "fr") == 0)
        setLanguage(Language::French);
    else
        return false;
    return true;
}

void setOutputDirectory(Preferences& preferences, const std::string& directory)
{
    // Absolute, as the log and the opener name the files in it.
    preferences.decodeDirectory = absolutePath(directory);
    preferences.useDecodeDirectory = true;
    preferences.decodeDirectoryKnown = true;
}

// One pass of getopt_long over the arguments, from the start.
template <class Handle>
void eachOption(int argc, char** argv, Handle handle)
{
    // 0 makes glibc start afresh, as a second pass needs.
    optind = 0;
    opterr = 0;
    for (int code; (code = ::getopt_long(argc, argv, kShortOptions, kOptions, nullptr)) != -1;) {
        if (!handle(code))
            return;
    }
}

} // namespace

int parseCommandLine(int argc, char** argv, CommandLine& commandLine)
{
    // The language first, wherever --lang stands; a bad one is reported in the second pass. On a
    // copy, since getopt moves the paths behind the options it has seen.
    std::vector<char*> copy(argv, argv + argc);
    copy.push_back(nullptr);
    eachOption(argc, copy.data(), [](int code) {
        if (code == kLang)
            setLanguageCode(optarg);
        return true;
    });

    std::optional<int> status;
    eachOption(argc, argv, [&](int code) {
        switch (code) {
        case 'o':
            if (*optarg == '\0')
                status = usageError(formatted(kNeedsDirectoryText, optionTyped(argv, 'o')));
            else
                setOutputDirectory(commandLine.preferences, optarg);
            break;
        case 'j':
            if (const std::optional<int> jobs = jobCount(optarg))
                commandLine.jobs = *jobs;
            else
                status = usageError(formatted(kJobsValueText, optionTyped(argv, 'j')));
            break;
        case kLang:
            if (!setLanguageCode(optarg))
                status = usageError(stringText(kLangValueText));
            break;
        case kFancyMIME:
            commandLine.preferences.fancyMIMEDecoding = true;
            break;
        case kNoFancyMIME:
            commandLine.preferences.fancyMIMEDecoding = false;
            break;
        case kCleanupMIME:
            commandLine.preferences.cleanupMIME = true;
            break;
        case kTimestamped:
            commandLine.preferences.createTimestampedDirectories = true;
            break;
        case kDeleteOriginals:
            commandLine.preferences.deleteOriginalFiles = true;
            break;
        case kOpen:
            commandLine.preferences.openDecodedFiles = true;
            break;
        case kPending:
            commandLine.pending = true;
            break;
        case 'q':
            commandLine.quiet = true;
            break;
        case 'h':
            std::printf("%s\n%s%s%s", stringText(kUsageText).c_str(), stringText(kHelpAboutText).c_str(),
                        stringText(kHelpOptionsText).c_str(), stringText(kHelpMoreOptionsText).c_str());
            status = 0;
            break;
        case 'V':
            std::printf("velbrin-decode %s\n", VELBRIN_VERSION);
            status = 0;
            break;
        case ':':
            // A value is missing at the end: only -o, -j and --lang take one.
            if (optopt == kLang)
                status = usageError(stringText(kLangValueText));
            else if (optopt == 'j')
                status = usageError(formatted(kJobsValueText, optionTyped(argv, 'j')));
            else
                status = usageError(formatted(kNeedsDirectoryText, optionTyped(argv, 'o')));
            break;
        default: {
            // Unknown, ambiguous, or a value given to an option that takes none. getopt names a
            // short option by its letter (a known letter can only be the long option's value);
            // a long one has used its whole argument.
            const bool shortOption = optopt > 0 && optopt < 256 && !std::strchr("ojqhV", optopt);
            const std::string typed = shortOption ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
            const bool ambiguous = !shortOption && typed.find('=') == std::string::npos && longMatches(typed) > 1;
            status = usageError(formatted(ambiguous ? kAmbiguousOptionText : kUnknownOptionText, typed));
            break;
        }
        }
        return !status;
    });
    if (status)
        return *status;

    for (int i = optind; i < argc; ++i)
        commandLine.paths.emplace_back(argv[i]);
    // --pending has a folder to list without any.
    if (commandLine.paths.empty() && !commandLine.pending)
        return usageError(stringText(kNoPathText));
    return -1;
}
