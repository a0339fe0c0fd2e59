// How the process's heap gives memory back to the system.
#pragma once

namespace Vek {

// Keeps freed heap memory for the next input instead of handing it back at once: every input
// allocates and frees buffers of a few hundred KiB, which would otherwise be returned to the
// system and faulted in anew, zeroed (as a whole 2 MiB page where huge pages are on), for the
// next one. Buffers up to 4 MiB come from the heap; up to 32 MiB of free heap is kept. Takes
// effect once per process; later calls do nothing.
void keepFreedMemory();

} // namespace Vek
