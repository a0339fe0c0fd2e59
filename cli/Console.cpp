// What velbrin-decode prints: the log lines on stdout, failures also on stderr, a progress bar
// on a terminal, and a closing summary.
#include "Console.h"

#include "DecodeJobs.h"
#include "ShownText.h"
#include "StringTable.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "WaitingPosts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kBarWidth = 30;

bool sameFile(int first, int second)
{
    struct stat a{};
    struct stat b{};
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int terminalWidth()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

int gStdoutError = 0;

void noteStdoutFailure()
{
    if (gStdoutError == 0)
        gStdoutError = errno != 0 ? errno : EIO;
}

void flushStdout()
{
    if (std::fflush(stdout) != 0)
        noteStdoutFailure();
}

// The place in the source that the catalogue's errors begin with, in either language.
std::size_t placeLength(const std::string& text)
{
    for (const std::string_view start : {"Error at [line ", "Erreur à [ligne "}) {
        if (!text.starts_with(start))
            continue;
        std::size_t end = text.find(']', start.size());
        if (end == std::string::npos)
            return 0;
        ++end;
        // "]: " in English, "] : " in most French texts.
        while (end < text.size() && (text[end] == ' ' || text[end] == ':'))
            ++end;
        return end;
    }
    return 0;
}

} // namespace

std::string gnuMessage(const std::string& name, const std::string& text, const std::string& input)
{
    std::string detail = text.substr(placeLength(text));
    // A system error names the input's path (as given or made absolute) after its reason; the
    // name already says which.
    if (!input.empty() && input != kStandardInput) {
        for (const std::string& path : {input, absolutePath(input)}) {
            if (detail.size() > path.size() && detail.ends_with(" " + path)) {
                detail.resize(detail.size() - path.size() - 1);
                break;
            }
        }
    }
    std::string tidy;
    for (const char c : detail) {
        if (c == ' ' && (tidy.empty() || tidy.back() == ' '))
            continue;
        tidy += c;
    }
    while (!tidy.empty() && tidy.back() == ' ')
        tidy.pop_back();
    // An error with no text but its place ("unknownerror") keeps it: it is all there is.
    if (tidy.empty())
        tidy = text;
    return "velbrin-decode: " + (name.empty() ? std::string() : name + ": ") + tidy;
}

Console::Console(bool quiet, bool showBar)
    : quiet_(quiet), showBar_(showBar),
      // When both streams end in one place a failure would show twice.
      failuresTwice_(!sameFile(STDOUT_FILENO, STDERR_FILENO)), interactive_(::isatty(STDOUT_FILENO) == 1)
{
}

Console::~Console()
{
    clearBar();
}

void Console::jobQueued(const std::string&) {}

void Console::jobStarted(const std::string& path)
{
    path_ = path;
    name_ = shownText(jobName(path));
    // Folders stand for their files, which are counted and named as their own jobs start.
    if (isFolderJob(path))
        return;
    ++inputs_;
    if (!quiet_)
        print(kLogDecodingText, jobName(path));
}

void Console::jobComplete(const std::string& path)
{
    if (!quiet_ && !isFolderJob(path))
        print(kLogCompleteText, jobName(path));
    flushStdout();
}

void Console::jobAborted(const std::string& path)
{
    ++aborted_;
    // The error before it said why, on both streams; this line ends the job's block in the log.
    line(Vek::formatString(stringText(kLogAbortedText), {jobName(path)}), stdout);
    flushStdout();
}

void Console::fileExtracted(const std::string& path)
{
    ++files_;
    if (!quiet_)
        print(kLogExtractedText, path);
}

void Console::errorLine(const std::string& text)
{
    fail(text);
}

void Console::warningLine(const std::string& text)
{
    ++warnings_;
    fail(text);
}

void Console::noteLine(const std::string& text)
{
    if (!quiet_)
        line(text, stdout);
}

void Console::partStoredLine(const std::string& text, const std::string& store)
{
    stores_.insert(store);
    noteLine(text);
}

void Console::jobProgress(double percent)
{
    drawBar(static_cast<int>(percent), name_);
}

void Console::jobsRunning(int count, const std::string& name, double percent)
{
    // The others running are only counted: one row has no room for every name.
    std::string label = shownText(name);
    if (count > 1)
        label += " (+" + std::to_string(count - 1) + ")";
    drawBar(static_cast<int>(percent), label);
}

void Console::drawBar(int whole, const std::string& label)
{
    if (!showBar_)
        return;
    if (whole == barPercent_ && label == barLabel_)
        return;
    barPercent_ = whole;
    barLabel_ = label;
    const int done = whole * kBarWidth / 100;
    std::string bar = "\r[" + std::string(static_cast<std::size_t>(done), '#') +
                      std::string(static_cast<std::size_t>(kBarWidth - done), '-') + "] ";
    char number[8];
    std::snprintf(number, sizeof number, "%3d%% ", whole);
    bar += number;
    // One row only, or the carriage return cannot take the bar back.
    const std::size_t room = static_cast<std::size_t>(std::max(terminalWidth() - kBarWidth - 9, 0));
    std::size_t length = std::min(label.size(), room);
    while (length > 0 && length < label.size() && (static_cast<unsigned char>(label[length]) & 0xC0) == 0x80)
        --length;
    bar.append(label, 0, length);
    std::fputs(bar.c_str(), stderr);
    barShown_ = true;
}

void Console::printSummary()
{
    if (quiet_)
        return;
    std::string summary = Vek::formatString(stringText(kSummaryText), {inputs_, files_, aborted_, warnings_});
    int waiting = 0;
    for (const std::string& store : stores_) {
        try {
            waiting += readWaitingPost(store) ? 1 : 0;
        } catch (const Vek::Error&) {
            // A store there that cannot be read still holds its parts.
            ++waiting;
        }
    }
    // Only then: a script that reads the line as it was still reads every run without split posts.
    if (waiting > 0)
        summary += Vek::formatString(stringText(kSummaryWaitingText), {waiting});
    line(summary, stderr);
}

void Console::print(int id, const std::string& argument)
{
    line(Vek::formatString(stringText(id), {argument}), stdout);
}

void Console::fail(const std::string& text)
{
    if (failuresTwice_)
        line(text, stdout);
    line(gnuMessage(path_.empty() ? std::string() : jobName(path_), text, path_), stderr);
}

void Console::line(const std::string& text, std::FILE* stream)
{
    // What stdout holds goes out before anything on stderr, so that the two streams stay in
    // order wherever they are read; into a file or a pipe, stdout's lines go out in blocks
    // (at the end of each job at the latest), not a system call each.
    if (stream == stderr)
        flushStdout();
    clearBar();
    // A name from encoded data may hold control characters: never passed to the terminal.
    const bool written = std::fputs(shownText(text).c_str(), stream) != EOF && std::fputc('\n', stream) != EOF;
    if (stream == stdout && !written)
        noteStdoutFailure();
    if (stream == stderr)
        std::fflush(stderr);
    else if (interactive_)
        flushStdout();
}

int Console::stdoutError()
{
    return gStdoutError;
}

void Console::clearBar()
{
    if (!barShown_)
        return;
    flushStdout();
    std::fputs("\r\033[K", stderr);
    barShown_ = false;
    barPercent_ = -1;
    barLabel_.clear();
}
