// Inflate throughput of GZipstreambuf and of the whole GZip road, beside gzip -dc on the same file.
#include "Decoder.h"
#include "GZipstreambuf.h"
#include "VekStreams.h"
#include "Veknullstreambuf.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr std::size_t kDataSize = 32 << 20;
// The window of the file buffer that decoders read through.
constexpr std::size_t kWindow = 100000;

// Text-like bytes (words from a small vocabulary, as logs and sources are) with some noise, so
// that the deflate stream mixes matches and literals as real files do.
const std::string& rawData()
{
    static const std::string data = [] {
        std::mt19937 random(2024);
        std::vector<std::string> words;
        for (int i = 0; i < 4000; ++i) {
            std::string word(3 + random() % 9, 'a');
            for (char& c : word)
                c = static_cast<char>('a' + random() % 26);
            words.push_back(word);
        }
        std::string bytes;
        bytes.reserve(kDataSize + 64);
        while (bytes.size() < kDataSize) {
            if (random() % 16 == 0) {
                for (int i = 0; i < 8; ++i)
                    bytes += static_cast<char>(random());
            }
            bytes += words[random() % words.size()];
            bytes += random() % 12 == 0 ? '\n' : ' ';
        }
        bytes.resize(kDataSize);
        return bytes;
    }();
    return data;
}

// Raw deflate of the data, written through GZipstreambuf's deflating side.
const std::string& deflated()
{
    static const std::string data = [] {
        std::stringbuf sink;
        {
            GZipstreambuf deflater(&sink, 6);
            deflater.sputn(rawData().data(), static_cast<std::streamsize>(rawData().size()));
            deflater.pubsync();
        }
        return sink.str();
    }();
    return data;
}

// The same data as a .gz file, made by gzip itself, in a folder removed at exit.
class GZipFile {
public:
    GZipFile()
    {
        char pattern[] = "/tmp/velbrin-bench-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        std::ofstream(directory_ + "/data.bin", std::ios::binary) << rawData();
        const std::string command =
            "gzip -6 -n -c " + directory_ + "/data.bin > " + path() + " && rm " + directory_ + "/data.bin";
        if (std::system(command.c_str()) != 0)
            std::abort();
    }
    ~GZipFile() { std::filesystem::remove_all(directory_); }
    std::string path() const { return directory_ + "/data.bin.gz"; }
    std::string directory() const { return directory_; }

private:
    std::string directory_;
};

const GZipFile& gzipFile()
{
    static const GZipFile file;
    return file;
}

// Hands out a string in windows of kWindow bytes, as the input file buffer does.
class WindowBuf : public std::streambuf {
public:
    explicit WindowBuf(const std::string& data) : data_(const_cast<char*>(data.data())), end_(data_ + data.size())
    {
        setg(data_, data_, data_);
    }

protected:
    int underflow() override
    {
        if (egptr() == end_)
            return traits_type::eof();
        setg(egptr(), egptr(), std::min(egptr() + kWindow, end_));
        return traits_type::to_int_type(*gptr());
    }

private:
    char* data_;
    char* end_;
};

// Rates over the inflated bytes, the figure gzip users compare.
void report(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(rawData().size()));
}

void GZipstreambufInflate(benchmark::State& state)
{
    const std::string& input = deflated();
    Vek::basic_nullstreambuf sink;
    for (auto _ : state) {
        WindowBuf source(input);
        GZipstreambuf inflater(&source);
        benchmark::DoNotOptimize(Vek::copy(inflater, sink));
    }
    report(state);
}

// The whole road of a dropped .gz file: file buffer, header, inflate, CRC-32, output file.
void GZipDecoderFile(benchmark::State& state)
{
    const std::string output = gzipFile().directory() + "/out";
    std::filesystem::create_directory(output);
    const std::string previous = std::filesystem::current_path();
    std::filesystem::current_path(output);
    for (auto _ : state) {
        Decoder top(gzipFile().path());
        top.context.inputName = "data.bin.gz";
        top.decode();
        state.PauseTiming();
        std::filesystem::remove("data.bin");
        state.ResumeTiming();
    }
    std::filesystem::current_path(previous);
    report(state);
}

// The peer: gzip -dc on the same file, into a file on the same disk.
void GZipDashDC(benchmark::State& state)
{
    const std::string command = "gzip -dc " + gzipFile().path() + " > " + gzipFile().directory() + "/peer.bin";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("gzip -dc failed");
    }
    report(state);
}

} // namespace

BENCHMARK(GZipstreambufInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(GZipDecoderFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GZipDashDC)->Unit(benchmark::kMillisecond)->UseRealTime();
