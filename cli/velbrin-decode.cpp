// velbrin-decode: the command-line decoder.
#include "StringTable.h"
#include "VelbrinGlobals.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    registerMessages();
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0)) {
        std::printf("velbrin-decode %s\n", VELBRIN_VERSION);
        return 0;
    }
    std::fprintf(stderr, "usage: velbrin-decode [options] PATH...\n");
    return 2;
}
