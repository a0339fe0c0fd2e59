// Copying a stream whose windows are produced at a cost (decompressing) into a file: the file's
// writes run on a thread of their own while the next window is produced, as the system's copy of
// each window into the page cache costs about as much as producing it.
#pragma once

#include <cstddef>
#include <streambuf>

namespace Vek {

// Copies from to its end into to, like copy(), with each window written while the next ones are
// produced. from must keep each window it hands out unchanged until the windows-th underflow
// after it (a source that takes that many buffers in turn does; at least 2). Returns whether any byte was moved and sets
// *ended; a failed write returns with *ended false. An exception from from comes out after the
// writes of the windows before it are done (WriteError in its place when one of them failed).
bool copyOverlapped(std::streambuf& from, std::streambuf& to, bool* ended, std::size_t windows = 2);

} // namespace Vek
