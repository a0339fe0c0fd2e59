// Fuzz target: Zstandard frames (libzstd), and the TAR archive inside one.
#include "FormatRun.h"
#include "FuzzFolder.h"
#include "ZstdDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > fuzz::kMaxInput)
        return 0;
    const fuzz::FuzzFolder folder;
    fuzz::expectErrors([&] {
        auto input = fuzz::bytes(data, size);
        fuzz::decodeFamily<ZstdDecoder>(input);
    });
    return 0;
}
