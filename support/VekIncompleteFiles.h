// Output files that an error left half-written, for the job that made them to remove.
#pragma once

#include <string>
#include <vector>

namespace Vek {

// Notes a file (relative to the current directory, or absolute) that was being written when an
// exception left its writer. Kept per thread: a job runs on one thread from start to end.
void noteIncompleteFile(const std::string& path);
// The file stays after all: a decoder keeps what a cut-short input gave.
void keepIncompleteFile(const std::string& path);
// The absolute paths noted since the last call, oldest first; the list is empty afterwards.
std::vector<std::string> takeIncompleteFiles();

} // namespace Vek
