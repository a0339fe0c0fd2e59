// Fuzz target: format detection and whichever decoder it picks, as a decode job runs them.
#include "Decoder.h"
#include "FuzzFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > fuzz::kMaxInput)
        return 0;
    const fuzz::FuzzFolder folder;
    fuzz::expectErrors([&] {
        auto input = fuzz::bytes(data, size);
        Decoder parent(std::string{});
        parent.context.inputName = "input.eml";
        Decoder detector(parent, &input, size);
        detector.decode();
    });
    return 0;
}
