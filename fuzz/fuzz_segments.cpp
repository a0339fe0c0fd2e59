// Fuzz target: the segment store of split posts, over two decode jobs into one folder.
#include "Decoder.h"
#include "FuzzFolder.h"

#include <algorithm>

namespace {

// Parts of a post are text, where NUL does not occur, so it can split the data into two posts.
constexpr std::uint8_t kSeparator = 0;

void decodeJob(const std::uint8_t* data, std::size_t size)
{
    fuzz::expectErrors([&] {
        auto input = fuzz::bytes(data, size);
        Decoder parent(std::string{});
        parent.context.inputName = "post.txt";
        Decoder detector(parent, &input, size);
        detector.decode();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > fuzz::kMaxInput)
        return 0;
    const std::uint8_t* end = data + size;
    const std::uint8_t* cut = std::find(data, end, kSeparator);
    const fuzz::FuzzFolder folder;
    // The second job finds the store and the index the first one left; without a separator it
    // brings the same segment again.
    decodeJob(data, static_cast<std::size_t>(cut - data));
    if (cut != end)
        decodeJob(cut + 1, static_cast<std::size_t>(end - cut - 1));
    else
        decodeJob(data, size);
    return 0;
}
