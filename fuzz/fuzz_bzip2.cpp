// Fuzz target: bzip2 streams (libbz2), and the TAR archive inside one.
#include "FormatRun.h"
#include "FuzzFolder.h"
#include "BZip2Decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > fuzz::kMaxInput)
        return 0;
    const fuzz::FuzzFolder folder;
    fuzz::expectErrors([&] {
        auto input = fuzz::bytes(data, size);
        fuzz::decodeFamily<BZip2Decoder>(input);
    });
    return 0;
}
