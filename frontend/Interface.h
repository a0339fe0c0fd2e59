// The front end's side of the engine's reports: progress, cancelling, and each decoded file.
#pragma once

#include "Coder.h"

#include <functional>
#include <string>

class JobListener;

class Interface : public Coder::Interface {
public:
    using Opener = std::function<void(const std::string& path)>;

    Interface();

    // Gives a file without extension one from its content type, tells the listener, and opens
    // the file when the engine marks it and the user asked for that. Returns the final path.
    std::string fileDecoded(const std::string& path, const std::string& contentType, bool open) override;
    // Throws CancelError while the cancel flag is set; otherwise stores the progress value.
    void progress(double percent) override;
    void warning(const std::string& text) override;

    // Set by the job that is about to decode: who hears of its files, and whether they are opened.
    void setJob(JobListener* listener, bool openDecodedFiles);
    // How a file is opened: xdg-open, unless replaced (tests do).
    void setOpener(Opener opener);

private:
    JobListener* listener_ = nullptr;
    bool openDecodedFiles_ = false;
    Opener opener_;
};

// The extension, with its dot, that a file of this content type gets: the MIME database's
// preferred one, else the subtype without "x-"; "" when there is none.
std::string extensionForContentType(const std::string& contentType);
