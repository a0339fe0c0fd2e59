// velbrin_codec_count: decodes generated encoded input with one codec, for bench/callgrind.sh to
// count the instructions that decoding takes per input byte.
#include "Base64streambuf.h"
#include "BinHexstreambuf.h"
#include "MIMEBoundarybuf.h"
#include "QuotedPrintablestreambuf.h"
#include "UUstreambuf.h"
#include "VekCPU.h"
#include "VekCRC32.h"
#include "VekCRCbuf.h"
#include "Vekstreambuf.h"
#include "yEncstreambuf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace {

using Access = Vek::StreambufAccess;

const char kUsage[] =
    "usage: velbrin_codec_count base64|mime-base64|uu|qp|mime-qp|binhex|yenc|yenc-crc [MiB|KiBk [ROUNDS]]\n";

// The window of the file buffer that decoders read through.
constexpr std::size_t kWindow = 100000;
// The mime- codecs end on this boundary: decode pushes it, and main appends its closing delimiter
// to the text.
constexpr char kBoundary[] = "=_velbrin_count_boundary";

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
        // Each underflow hands out the next window of at most 100000 bytes until the string is
        // used up.
        setg(egptr(), egptr(), std::min(egptr() + kWindow, end_));
        return traits_type::to_int_type(*gptr());
    }

private:
    char* data_;
    char* end_;
};

std::string randomBytes(std::size_t n)
{
    // A fixed seed makes the same bytes in every run, eight bytes per 64-bit draw. A tail of fewer
    // than eight bytes keeps its zero bytes, and sizes in whole KiB have none.
    std::mt19937_64 random(2024);
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(&bytes[i], &word, 8);
    }
    return bytes;
}

// Text as mails carry it: words, some with UTF-8 letters or "=", lines of varied length.
std::string randomText(std::size_t n)
{
    static const char* const kWords[] = {"the",
                                         "of",
                                         "and",
                                         "donn\xC3\xA9"
                                         "es",
                                         "stra\xC3\x9F"
                                         "e",
                                         "na\xC3\xAF"
                                         "ve",
                                         "x=y",
                                         "caf\xC3\xA9",
                                         "mail",
                                         "binary",
                                         "d\xC3\xA9"
                                         "cod\xC3\xA9",
                                         "lorem",
                                         "ipsum",
                                         "dolor",
                                         "sit",
                                         "amet",
                                         "consectetur",
                                         "adipiscing",
                                         "elit",
                                         "sed"};
    static const int kLineWords[] = {3, 8, 12, 16, 25};
    // The text has its own fixed seed. It may run past n by up to one line, since the length is
    // checked only before each line.
    std::mt19937 random(7);
    std::string text;
    while (text.size() < n) {
        // Each line takes one of five word counts.
        const int words = kLineWords[random() % 5];
        for (int i = 0; i < words; ++i) {
            if (i > 0)
                text += ' ';
            text += kWords[random() % std::size(kWords)];
        }
        text += '\n';
    }
    return text;
}

// Base64 in lines of 76 and LF, as base64(1) and Python's email package write it.
std::string base64Text(const std::string& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // The reserve is an estimate: 78 characters for each full 57-byte line, plus slack for the
    // last one.
    text.reserve(bytes.size() / 57 * 78 + 80);
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // 57 bytes make 76 characters.
    constexpr std::size_t kLineBytes = 57;
    for (std::size_t line = 0; line < bytes.size(); line += kLineBytes) {
        const std::size_t end = std::min(line + kLineBytes, bytes.size());
        for (std::size_t i = line; i < end; i += 3) {
            // Up to three bytes are packed into 24 bits, with missing bytes as zero. A line's last
            // group with one byte writes two characters and "==".
            const std::uint32_t v =
                std::uint32_t{b[i]} << 16 | (i + 1 < end ? b[i + 1] << 8 : 0) | (i + 2 < end ? b[i + 2] : 0);
            text += kAlphabet[v >> 18];
            text += kAlphabet[v >> 12 & 63];
            text += i + 1 < end ? kAlphabet[v >> 6 & 63] : '=';
            text += i + 2 < end ? kAlphabet[v & 63] : '=';
        }
        text += '\n';
    }
    return text;
}

// UU body lines of 45 bytes with "`" for 0, as sharutils writes them, and the empty last line.
std::string uuText(const std::string& bytes)
{
    // Each 6-bit value v becomes v + 0x20, except 0, which becomes "`". The count that starts each
    // line is written the same way, so 45 becomes 'M'.
    const auto put = [](std::uint32_t v) { return static_cast<char>(v ? v + 0x20 : '`'); };
    std::string text;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t line = 0; line < bytes.size(); line += 45) {
        const std::size_t end = std::min(line + 45, bytes.size());
        text += put(static_cast<std::uint32_t>(end - line));
        for (std::size_t i = line; i < end; i += 3) {
            const std::uint32_t v =
                std::uint32_t{b[i]} << 16 | (i + 1 < end ? b[i + 1] << 8 : 0) | (i + 2 < end ? b[i + 2] : 0);
            text += put(v >> 18);
            text += put(v >> 12 & 63);
            text += put(v >> 6 & 63);
            text += put(v & 63);
        }
        text += '\n';
    }
    // A zero-count line and "end" close the body.
    return text + "`\nend\n";
}

// Quoted-printable as Python's email package writes text: hard line ends kept, soft breaks
// before column 76, "=" and bytes outside printable ASCII escaped, trailing blanks escaped.
std::string quotedPrintableText(const std::string& bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    std::string line;
    const auto flush = [&](bool hardEnd) {
        text += line;
        text += hardEnd ? "\n" : "=\n";
        line.clear();
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            flush(true);
            continue;
        }
        // A space or tab is escaped only when it comes last before a line end or the end of the
        // data.
        const bool lineEnds = i + 1 == bytes.size() || bytes[i + 1] == '\n';
        std::string piece;
        // Printable ASCII other than "=" goes as itself. "=" becomes "=3D", and a byte 0x80
        // becomes "=80".
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnds))
            piece = static_cast<char>(c);
        else
            piece = {'=', kHex[c >> 4], kHex[c & 15]};
        // The limit of 75 keeps room for the soft-break "=", so no line passes 76 characters. An
        // escape is never split across two lines.
        if (line.size() + piece.size() > 75)
            flush(false);
        line += piece;
    }
    // Data that does not end with LF still gets a hard line end.
    if (!line.empty())
        flush(true);
    return text;
}

template <class Encoder> std::string encodeWith(const std::string& bytes)
{
    std::stringbuf sink;
    {
        Encoder encoder(&sink);
        encoder.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return sink.str();
}

// Reads every window of the stream; the sink sees each one.
template <class Sink> void drain(std::streambuf& in, Sink&& sink)
{
    // The loop hands each window the stream holds to the sink, then marks it consumed by moving
    // the get pointer to its end. The next sgetc refills through underflow until end of file.
    while (!std::streambuf::traits_type::eq_int_type(in.sgetc(), std::streambuf::traits_type::eof())) {
        char* cur = Access::gcur(&in);
        char* end = Access::gend(&in);
        sink(cur, static_cast<std::size_t>(end - cur));
        Access::setGet(&in, Access::gbegin(&in), end, end);
    }
}

// The decoding stream of a codec over the text, with a MIME delimiter layer under it for the
// mime- codecs.
template <class Sink> void decode(const std::string& codec, const std::string& text, std::size_t size, Sink&& sink)
{
    WindowBuf window(text);
    std::unique_ptr<MIMEBoundarybuf> boundary;
    std::streambuf* below = &window;
    // rfind with position 0 tests for the "mime-" prefix.
    if (codec.rfind("mime-", 0) == 0) {
        boundary = std::make_unique<MIMEBoundarybuf>(&window);
        // The layer gets the same boundary that main closes the text with.
        boundary->push(kBoundary);
        below = boundary.get();
    }
    std::unique_ptr<std::streambuf> decoder;
    if (codec == "base64" || codec == "mime-base64") {
        decoder = std::make_unique<Base64streambuf>(*below);
    } else if (codec == "qp" || codec == "mime-qp") {
        decoder = std::make_unique<QuotedPrintablestreambuf>(below);
    } else if (codec == "uu") {
        decoder = std::make_unique<UUstreambuf>(below);
    } else if (codec == "binhex") {
        decoder = std::make_unique<BinHexstreambuf>(below);
    } else {
        auto yenc = std::make_unique<yEncstreambuf>(below);
        // The decoder is given the decoded size in advance, taken from the raw data.
        yenc->setRemaining(size);
        decoder = std::move(yenc);
    }
    if (codec == "yenc-crc") {
        // yEnc as its decoders run it: the CRC-32 of the decoded bytes, a window at a time.
        Vek::CRCbuf<Vek::CRC32> checked(decoder.get());
        // The drain reads through the CRC layer, and the final inputValue keeps the checksum work
        // among the work counted.
        drain(checked, sink);
        static_cast<void>(checked.inputValue());
        return;
    }
    drain(*decoder, sink);
}

// The function bench/callgrind.sh collects: decoding only, the output dropped.
[[gnu::noinline]] std::size_t countedDecode(const std::string& codec, const std::string& text, std::size_t size)
{
    std::size_t decoded = 0;
    // Only the count of decoded bytes is kept; nothing is copied.
    decode(codec, text, size, [&](const char*, std::size_t n) { decoded += n; });
    return decoded;
}

// A decoding that keeps its output is checked once against the raw bytes before any counting, so
// the instructions counted are for correct decoding.
bool decodesTo(const std::string& codec, const std::string& text, const std::string& expected)
{
    std::string decoded;
    decode(codec, text, expected.size(), [&](const char* data, std::size_t n) { decoded.append(data, n); });
    return decoded == expected;
}

} // namespace

int main(int argc, char** argv)
{
    // One to three arguments must follow the name; otherwise the usage prints and the status is 2.
    if (argc < 2 || argc > 4) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string codec = argv[1];
    // A size in MiB, or in KiB with a "k" after it.
    char* unit = nullptr;
    // "512k" gives 512 << 10, which is 524288 bytes; "3" gives 3 << 20. With no size argument,
    // unit stays null and the size is 8 MiB.
    const std::size_t amount = argc >= 3 ? std::strtoul(argv[2], &unit, 10) : 8;
    const std::size_t size = unit != nullptr && *unit == 'k' ? amount << 10 : amount << 20;
    // Rounds of timed decoding, for a rough rate; callgrind.sh runs none.
    const unsigned long rounds = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 0;
    // The qp codecs decode text input, and all the others decode random binary data.
    const bool qp = codec == "qp" || codec == "mime-qp";
    const std::string bytes = qp ? randomText(size) : randomBytes(size);
    std::string text;
    if (codec == "base64" || codec == "mime-base64")
        text = base64Text(bytes);
    else if (qp)
        text = quotedPrintableText(bytes);
    else if (codec == "uu")
        text = uuText(bytes);
    else if (codec == "binhex")
        text = encodeWith<BinHexstreambuf>(bytes) + ":";
    else if (codec == "yenc" || codec == "yenc-crc")
        text = encodeWith<yEncstreambuf>(bytes) + "\r\n=yend size=" + std::to_string(bytes.size()) + "\r\n";
    else {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The closing delimiter goes on its own line after the body.
    if (codec.rfind("mime-", 0) == 0)
        text += std::string("\n--") + kBoundary + "--\n";

    // A wrong decoding ends the run with status 1 before anything is counted or timed.
    if (!decodesTo(codec, text, bytes)) {
        std::fprintf(stderr, "velbrin_codec_count: %s decoded wrongly\n", codec.c_str());
        return 1;
    }
    const std::size_t decoded = countedDecode(codec, text, bytes.size());
    static const char* const kLevels[] = {"scalar", "ssse3", "avx2", "avx512"};
    // The level is named by the integer value of Vek::cpuLevel(), 0 for scalar through 3 for
    // avx512.
    std::printf("codec %s level %s input %zu decoded %zu\n", codec.c_str(), kLevels[static_cast<int>(Vek::cpuLevel())],
                text.size(), decoded);
    if (rounds != 0) {
        // Processor time rather than wall time: the machine may be shared.
        const auto now = [] {
            timespec t{};
            // This reads the processor time of the whole process.
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
        };
        double best = 0;
        for (unsigned long i = 0; i < rounds; ++i) {
            const double start = now();
            countedDecode(codec, text, bytes.size());
            const double seconds = now() - start;
            // Only the fastest round is kept: rounds of 0.8, 0.6 and 0.7 seconds keep 0.6.
            best = i == 0 || seconds < best ? seconds : best;
        }
        // The rate is input bytes per second in decimal MB: 10^7 bytes in 0.05 seconds prints 200
        // MB/s.
        std::printf("best of %lu rounds: %.0f MB/s of input\n", rounds, static_cast<double>(text.size()) / best / 1e6);
    }
    return 0;
}
