// Fuzz target: GZip members and TAR archives (USTAR, GNU, pax, V7).
#include "FormatRun.h"
#include "FuzzFolder.h"
#include "GZipDecoder.h"
#include "TARDecoder.h"
#include "USTARDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > fuzz::kMaxInput)
        return 0;
    const fuzz::FuzzFolder folder;
    fuzz::expectErrors([&] {
        auto input = fuzz::bytes(data, size);
        fuzz::decodeFamily<GZipDecoder, USTARDecoder, TARDecoder>(input);
    });
    return 0;
}
