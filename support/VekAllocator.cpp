// How the process's heap gives memory back to the system.
#include "VekAllocator.h"

#include <malloc.h>
#include <mutex>

namespace Vek {

void keepFreedMemory()
{
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(__GLIBC__)
        // Fixed values also end glibc's own adjustment of them, which a freed 128 KiB buffer
        // would otherwise reset.
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
    });
}

} // namespace Vek
