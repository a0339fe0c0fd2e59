// Fuzz target: raw deflate read by zlib alone and by the faster inflater, which must agree on
// every byte, on where the stream ends, on the error text and on the bytes left after it.
#include "GZipstreambuf.h"
#include "TestCPU.h"
#include "TestStreams.h"
#include "VekError.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t kMaxInput = 1 << 20;

struct Outcome {
    std::string bytes;
    bool ended = false;
    std::string error;
    std::string rest;
    bool operator==(const Outcome&) const = default;
};

Outcome inflateAll(const std::string& deflated, unsigned step, Vek::CPULevel level)
{
    const test::CPULevelLimit limit(level);
    std::unique_ptr<std::streambuf> source;
    if (step == 0)
        source = std::make_unique<std::stringbuf>(deflated, std::ios_base::in);
    else
        source = std::make_unique<test::DribbleBuf>(deflated, step);
    Outcome o;
    GZipstreambuf inflater(source.get());
    try {
        char buffer[4096];
        for (std::streamsize n; (n = inflater.sgetn(buffer, sizeof buffer)) > 0;)
            o.bytes.append(buffer, static_cast<std::size_t>(n));
    } catch (const Vek::Error& error) {
        o.error = error.what();
    }
    o.ended = inflater.ended();
    if (o.ended) {
        for (int c = source->sbumpc(); c != EOF; c = source->sbumpc())
            o.rest += static_cast<char>(c);
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > kMaxInput)
        return 0;
    // The first byte picks the windows the input comes in: whole, or 1 to 255 bytes.
    const unsigned step = data[0];
    const std::string deflated(reinterpret_cast<const char*>(data + 1), size - 1);
    const Outcome zlib = inflateAll(deflated, 0, Vek::CPULevel::Scalar);
    const Outcome fast = inflateAll(deflated, step, test::cpuLevels().back());
    if (!(zlib == fast)) {
        std::fprintf(stderr, "inflaters differ: zlib %zu bytes, %s, \"%s\", %zu left; fast %zu bytes, %s, \"%s\", %zu left\n",
                     zlib.bytes.size(), zlib.ended ? "ended" : "not ended", zlib.error.c_str(), zlib.rest.size(),
                     fast.bytes.size(), fast.ended ? "ended" : "not ended", fast.error.c_str(), fast.rest.size());
        std::abort();
    }
    return 0;
}
