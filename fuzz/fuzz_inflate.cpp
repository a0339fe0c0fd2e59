// Fuzz target: raw deflate read by zlib alone and by the faster inflater, which must agree on
// every byte, on where the stream ends, on the error text and on the bytes left after it.
#include "TestInflate.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t kMaxInput = 1 << 20;

test::InflateOutcome inflateAll(const std::string& deflated, unsigned step, Vek::CPULevel level)
{
    std::unique_ptr<std::streambuf> source;
    if (step == 0)
        source = std::make_unique<std::stringbuf>(deflated, std::ios_base::in);
    else
        source = std::make_unique<test::DribbleBuf>(deflated, step);
    return test::inflateAll(*source, level);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > kMaxInput)
        return 0;
    // The first byte picks the windows the input comes in: whole, or 1 to 255 bytes.
    const unsigned step = data[0];
    const std::string deflated(reinterpret_cast<const char*>(data + 1), size - 1);
    const test::InflateOutcome zlib = inflateAll(deflated, 0, Vek::CPULevel::Scalar);
    const test::InflateOutcome fast = inflateAll(deflated, step, test::cpuLevels().back());
    if (!(zlib == fast)) {
        std::cerr << "inflaters differ: zlib " << zlib << "; fast " << fast << std::endl;
        std::abort();
    }
    return 0;
}
