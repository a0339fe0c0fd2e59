// The module velbrin-decode loads when a run first needs the MIME database: QtCore and its
// libraries take longer to load than most runs take, so the program does not link them.
#include "MIMEDatabase.h"

#include <cstddef>
#include <cstring>
#include <string>

// Writes the preferred extension of the lower-case content type (no dot) into out and returns
// its length; 0 when there is none or when it does not fit into room bytes.
extern "C" __attribute__((visibility("default"))) std::size_t velbrinMIMESuffix(const char* type, char* out,
                                                                                std::size_t room)
{
    const std::string suffix = mimeDatabaseSuffix(type);
    if (suffix.empty() || suffix.size() >= room)
        return 0;
    std::memcpy(out, suffix.c_str(), suffix.size() + 1);
    return suffix.size();
}

extern "C" __attribute__((visibility("default"))) int velbrinMIMEActive(const char* path)
{
    return mimeDatabaseActive(path) ? 1 : 0;
}
