// A report interface that passes every report on to the next one.
#include "ForwardingInterface.h"

std::string ForwardingInterface::fileDecodedIn(const Vek::OutputFolder& folder, const std::string& path,
                                               const std::string& contentType, bool open)
{
    // With no next interface the path comes back unchanged as the final one, so a chain may end at
    // any link without a file losing its name.
    return next_ ? next_->fileDecodedIn(folder, path, contentType, open) : path;
}

std::string ForwardingInterface::fileDecoded(const std::string& path, const std::string& contentType, bool open)
{
    return next_ ? next_->fileDecoded(path, contentType, open) : path;
}

void ForwardingInterface::progress(double percent)
{
    // Without a next one, progress, warnings and stored parts are dropped rather than passed
    // anywhere.
    if (next_)
        next_->progress(percent);
}

void ForwardingInterface::warning(const std::string& text)
{
    if (next_)
        next_->warning(text);
}

void ForwardingInterface::partStored(const StoredPart& stored)
{
    if (next_)
        next_->partStored(stored);
}
