// Fuzz target: the Macintosh formats, AppleSingle, AppleDouble, MacBinary and BinHex.
#include "AppleDoubleDecoder.h"
#include "AppleSingleDecoder.h"
#include "BinHexDecoder.h"
#include "FormatRun.h"
#include "FuzzFolder.h"
#include "MacBinaryDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > fuzz::kMaxInput)
        return 0;
    // Declared outside expectErrors, so the folder outlives all the decoding done inside the
    // lambda.
    const fuzz::FuzzFolder folder;
    fuzz::expectErrors([&] {
        auto input = fuzz::bytes(data, size);
        // The four Macintosh decoders are passed to decodeFamily as one family, over the same
        // input.
        fuzz::decodeFamily<AppleSingleDecoder, AppleDoubleDecoder, MacBinaryDecoder, BinHexDecoder>(input);
    });
    return 0;
}
