// The front end's side of the engine's reports: progress, cancelling, and each decoded file.
#pragma once

#include "Coder.h"

#include <cstdint>
#include <functional>
#include <string>

class JobListener;

class Interface : public Coder::Interface {
public:
    using Opener = std::function<void(const std::string& path)>;
    // The most decoded files opened for one input: an archive of 300 files must not start 300
    // programs. The others are counted in a line of the log when the job ends.
    static constexpr int kOpenLimit = 8;

    Interface();

    // Gives a file without extension one from its content type, tells the listener (the path
    // relative to the job's output folder), and opens the file (by its absolute path) when the
    // engine marks it and the user asked for that. Returns the final path, relative to folder.
    std::string fileDecodedIn(const Vek::OutputFolder& folder, const std::string& path,
                              const std::string& contentType, bool open) override;
    // The same for a file below the current directory, taken as the job's output folder.
    std::string fileDecoded(const std::string& path, const std::string& contentType, bool open) override;
    // Throws CancelError while the cancel flag is set; otherwise stores the progress value.
    void progress(double percent) override;
    void warning(const std::string& text) override;
    // Tells the listener which parts were stored and which are still missing.
    void partStored(const StoredPart& stored) override;
    // Files reported and parts stored since the job was set: whether its input gave anything.
    int jobResults() const { return results_; }
    // Warnings since the job was set: whether an output may be damaged or incomplete.
    int jobWarnings() const { return warnings_; }

    // Set by the job that is about to decode: who hears of its files, and whether they are opened. Set to null when the job ends, which tells the last job's listener
    // how many files were not opened.
    void setJob(JobListener* listener, bool openDecodedFiles);
    // How a file is opened, by its absolute path: xdg-open, unless replaced (the desktop program
    // starts it detached; tests record instead).
    void setOpener(Opener opener);

private:
    JobListener* listener_ = nullptr;
    int results_ = 0;
    int warnings_ = 0;
    bool openDecodedFiles_ = false;
    int opened_ = 0;
    int notOpened_ = 0;
    Opener opener_;
};

// Whether the MIME database takes the file, by its name or by its content, for one that runs code
// or loads from the network when opened (HTML, XHTML, SVG, XML, scripts, desktop entries,
// executables). Fits setActiveLookup.
using ActiveLookup = bool (*)(const std::string& path);
// Set once at start-up like the suffix lookup. Without one, a table of extensions serves.
void setActiveLookup(ActiveLookup lookup);
// Whether a decoded file of this content type (as its mail said, or "") may be handed to the
// desktop's opener: never HTML or other active content taken from encoded data (by type, by
// extension or by the lookup), nor a file marked executable; a page of the program's own
// (MIMEPage::kContentType) always.
bool mayOpen(const std::string& path, const std::string& contentType);

// The MIME database's preferred extension, without its dot, for a lower-case content type; ""
// when it knows none.
using SuffixLookup = std::string (*)(const std::string& type);
// Set once at start-up, before any job runs: the desktop program gives QtCore's database, the
// command line loads it only when a run asks. Without one, only the subtype rule below serves.
void setSuffixLookup(SuffixLookup lookup);

// The extension, with its dot, that a file of this content type gets: the MIME database's
// preferred one, else the subtype without "x-"; "" when there is none.
std::string extensionForContentType(const std::string& contentType);
