// Fuzz target: MIME mails, with the page of fancy MIME, and the decoder of damaged mails.
#include "CorruptedMIMEDecoder.h"
#include "FormatRun.h"
#include "FuzzFolder.h"
#include "MIMEDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > fuzz::kMaxInput)
        return 0;
    const fuzz::FuzzFolder folder;
    fuzz::expectErrors([&] {
        auto input = fuzz::bytes(data, size);
        fuzz::decodeFamily<MIMEDecoder, CorruptedMIMEDecoder>(input, true);
    });
    return 0;
}
