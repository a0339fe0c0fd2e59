// Decoding throughput of the Base64, UU and yEnc streams over a few MiB in memory.
#include "Base64streambuf.h"
#include "UUstreambuf.h"
#include "VekStreams.h"
#include "Veknullstreambuf.h"
#include "yEncstreambuf.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

namespace {

// 4 << 20 is 4194304 bytes, the size that the yEnc trailer below states.
constexpr std::size_t kDataSize = 4 << 20;
// The window of the file buffer that decoders read through.
constexpr std::size_t kWindow = 100000;

// Hands out a string in windows of kWindow bytes, as the input file buffer does.
class WindowBuf : public std::streambuf {
public:
    explicit WindowBuf(const std::string& data) : data_(const_cast<char*>(data.data())), end_(data_ + data.size())
    {
        // The buffer starts with an empty window, so the first read calls underflow.
        setg(data_, data_, data_);
    }

protected:
    int underflow() override
    {
        if (egptr() == end_)
            return traits_type::eof();
        // Each underflow moves the window to just past the previous one. Over 4194304 bytes, that
        // makes 41 full windows and a last one of 94304 bytes.
        setg(egptr(), egptr(), std::min(egptr() + kWindow, end_));
        return traits_type::to_int_type(*gptr());
    }

private:
    char* data_;
    char* end_;
};

const std::string& rawData()
{
    // A fixed seed gives the same bytes in every run, built once on first use.
    static const std::string data = [] {
        std::mt19937 random(2024);
        std::string bytes(kDataSize, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        return bytes;
    }();
    return data;
}

template <class Encoder> std::string encoded()
{
    std::stringbuf sink;
    {
        // The encoder's lifetime ends before sink.str() is read, so any output it writes when
        // destroyed is included.
        Encoder encoder(&sink);
        encoder.sputn(rawData().data(), static_cast<std::streamsize>(rawData().size()));
    }
    return sink.str();
}

// Base64streambuf takes its sink by reference.
struct Base64Encoder : Base64streambuf {
    explicit Base64Encoder(std::streambuf* sink) : Base64streambuf(*sink) {}
};

// Throughput over the encoded input, and the rate of decoded bytes as a counter.
void report(benchmark::State& state, const std::string& text)
{
    const auto iterations = static_cast<double>(state.iterations());
    // Bytes processed counts the encoded input of each iteration, which differs in size from the
    // raw data. The decoded counter is raw bytes per second in 1024-based units.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["decoded"] = benchmark::Counter(iterations * static_cast<double>(rawData().size()),
                                                   benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}

void Base64Decode(benchmark::State& state)
{
    static const std::string text = encoded<Base64Encoder>();
    Vek::basic_nullstreambuf sink;
    for (auto _ : state) {
        // A fresh source and decoder in each iteration make every pass decode from the start, and
        // their construction is timed too.
        WindowBuf source(text);
        Base64streambuf decoder(source);
        benchmark::DoNotOptimize(Vek::copy(decoder, sink));
    }
    report(state, text);
}

void UUDecode(benchmark::State& state)
{
    // The UU text is closed by a zero-count line and "end", and the yEnc text by a trailer that
    // gives the raw size.
    static const std::string text = encoded<UUstreambuf>() + "`\r\nend\r\n";
    Vek::basic_nullstreambuf sink;
    for (auto _ : state) {
        WindowBuf source(text);
        UUstreambuf decoder(&source);
        benchmark::DoNotOptimize(Vek::copy(decoder, sink));
    }
    report(state, text);
}

void yEncDecode(benchmark::State& state)
{
    static const std::string text = encoded<yEncstreambuf>() + "\r\n=yend size=4194304\r\n";
    Vek::basic_nullstreambuf sink;
    for (auto _ : state) {
        WindowBuf source(text);
        yEncstreambuf decoder(&source);
        decoder.setRemaining(kDataSize);
        benchmark::DoNotOptimize(Vek::copy(decoder, sink));
    }
    report(state, text);
}

} // namespace

BENCHMARK(Base64Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(UUDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(yEncDecode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
