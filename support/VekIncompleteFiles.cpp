// Output files that an error left half-written, for the job that made them to remove.
#include "VekIncompleteFiles.h"

#include "VekError.h"
#include "VekFileSystem.h"

#include <algorithm>
#include <utility>

namespace Vek {

namespace {

thread_local std::vector<std::string> tIncomplete;

std::string absolute(const std::string& path)
{
    const std::string normal = normalisePath(path);
    if (normal.starts_with('/'))
        return normal;
    try {
        return joinPath(currentDirectory(), normal);
    } catch (const Error&) {
        return {};
    }
}

} // namespace

void noteIncompleteFile(const std::string& path)
{
    std::string full = absolute(path);
    if (!full.empty() && std::find(tIncomplete.begin(), tIncomplete.end(), full) == tIncomplete.end())
        tIncomplete.push_back(std::move(full));
}

void keepIncompleteFile(const std::string& path)
{
    const std::string full = absolute(path);
    std::erase(tIncomplete, full);
}

std::vector<std::string> takeIncompleteFiles()
{
    return std::exchange(tIncomplete, {});
}

} // namespace Vek
