// What velbrin-decode prints: the log lines on stdout, failures also on stderr, a progress bar
// on a terminal, and a closing summary.
#pragma once

#include "JobListener.h"

#include <cstdio>
#include <set>
#include <string>

// A failure as GNU tools print theirs on stderr: "velbrin-decode: NAME: text", the text without
// the place in the source that the log's form begins with, without the input's own path at its
// end (the name says it), and without doubled or stray spaces.
std::string gnuMessage(const std::string& name, const std::string& text, const std::string& input);

class Console : public JobListener {
public:
    // Quiet prints only failures and no summary; the bar is drawn on stderr when it is a terminal.
    Console(bool quiet, bool showBar);
    ~Console() override;

    void jobQueued(const std::string& path) override;
    void jobStarted(const std::string& path) override;
    void jobComplete(const std::string& path) override;
    void jobAborted(const std::string& path) override;
    void fileExtracted(const std::string& path) override;
    void errorLine(const std::string& text) override;
    void warningLine(const std::string& text) override;
    void noteLine(const std::string& text) override;
    // Printed as a note; the store is remembered for the summary's count of posts waiting.
    void partStoredLine(const std::string& text, const std::string& store) override;
    void jobProgress(double percent) override;
    // With jobs in several processes: how many run, and the name and percent of the one that
    // reported last.
    void jobsRunning(int count, const std::string& name, double percent);

    // The reason (an errno) of the first failed write to stdout, 0 when none failed: the
    // buffer that fails is gone by the time the program ends and checks stdout.
    static int stdoutError();

    // Whether any job gave a warning: its outputs may be damaged.
    bool warned() const { return warnings_ > 0; }
    // The closing line on stderr (inputs, files decoded, jobs aborted, warnings, and the posts
    // still waiting in the stores this run added to, when any are), unless quiet.
    void printSummary();

private:
    void print(int id, const std::string& argument);
    // An error or warning: the log's form on stdout, unless stderr is the same file, and the GNU
    // form on stderr.
    void fail(const std::string& text);
    void line(const std::string& text, std::FILE* stream);
    void clearBar();
    void drawBar(int whole, const std::string& label);

    bool quiet_;
    bool showBar_;
    bool failuresTwice_;
    bool interactive_;
    bool barShown_ = false;
    int barPercent_ = -1;
    std::string barLabel_;
    // The running job's name, as shown, and its path.
    std::string name_;
    std::string path_;

    int inputs_ = 0;
    int files_ = 0;
    int aborted_ = 0;
    int warnings_ = 0;
    // Every store a part went into, whoever stored it: whether its post still waits is read from
    // the disk at the end, since a later part (in another worker too) may have completed it.
    std::set<std::string> stores_;
};
