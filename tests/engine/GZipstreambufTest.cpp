// GZipstreambuf: round trips at every buffer edge, the bytes after the stream, damage.
#include "GZipstreambuf.h"
#include "TestCPU.h"
#include "TestInflate.h"
#include "TestDeflate.h"
#include "TestStreams.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <sstream>
#include <zlib.h>

namespace {

std::string deflate(const std::string& data, int level = Z_DEFAULT_COMPRESSION)
{
    std::stringbuf sink;
    GZipstreambuf deflater(&sink, level);
    // Written in uneven pieces, so that the put area fills and flushes mid-way.
    for (std::size_t i = 0; i < data.size(); i += 40000)
        deflater.sputn(data.data() + i, static_cast<std::streamsize>(std::min<std::size_t>(40000, data.size() - i)));
    EXPECT_EQ(deflater.pubsync(), 0);
    return sink.str();
}

// zlib's own inflater, as the independent judge of what was deflated.
std::string zlibInflate(const std::string& deflated, std::size_t size)
{
    std::string out(size, '\0');
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

std::string randomBytes(std::size_t size)
{
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

// Each case is deflated by the helper above, checked against zlib, and then read back through a
// GZipstreambuf whose source is a DribbleBuf with step 613. The read must return the original
// bytes, report the stream as ended and count every output byte in totalOut.
TEST(GZipstreambufTest, RoundTripsThroughDribbledInput)
{
    const struct {
        std::string data;
        const char* why;
    } kCases[] = {
        {"", "empty"},
        {"x", "one byte"},
        {std::string(300000, 'a'), "runs far longer than the work buffer"},
        {randomBytes(150000), "stored blocks across several work buffers"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const std::string deflated = deflate(c.data);
        EXPECT_EQ(zlibInflate(deflated, c.data.size()), c.data);
        test::DribbleBuf source(deflated, 613);
        GZipstreambuf inflater(&source);
        EXPECT_EQ(test::readAll(inflater), c.data);
        EXPECT_TRUE(inflater.ended());
        EXPECT_EQ(inflater.totalOut(), c.data.size());
        // Once the stream has ended, a further read must return EOF again rather than throw or
        // start a new stream.
        EXPECT_EQ(inflater.sgetc(), EOF) << "a further read ends again";
    }
}

// The inflater must take no source bytes past the end of the deflate stream. Otherwise "TRAILER!"
// could not be read straight from the source afterwards. Steps of 1, 3, 7 and 4096 put the end of
// the stream at many places within a piece.
TEST(GZipstreambufTest, GivesBackTheBytesAfterTheStream)
{
    const std::string data = "the body " + std::string(5000, 'b');
    for (std::size_t step : {1u, 3u, 7u, 4096u}) {
        SCOPED_TRACE(step);
        test::DribbleBuf source(deflate(data) + "TRAILER!" + deflate("second"), step);
        GZipstreambuf inflater(&source);
        EXPECT_EQ(test::readAll(inflater), data);
        std::string trailer(8, '\0');
        // ASSERT rather than EXPECT, so that restart is never tried on a source left at the wrong
        // place.
        ASSERT_EQ(source.sgetn(trailer.data(), 8), 8);
        EXPECT_EQ(trailer, "TRAILER!");
        // The next stream starts where the source stands now.
        inflater.restart();
        EXPECT_EQ(test::readAll(inflater), "second");
        // totalOut counts only the second stream's six bytes, so restart resets the count as well
        // as the inflater.
        EXPECT_EQ(inflater.totalOut(), 6u);
    }
}

// Half of the deflated bytes must give a nonempty prefix of the data with ended() false. A stream
// that stops early is reported as unfinished, not as damage.
TEST(GZipstreambufTest, AStreamCutShortGivesWhatItHas)
{
    const std::string data = randomBytes(20000) + std::string(20000, 'z');
    const std::string deflated = deflate(data);
    test::DribbleBuf source(deflated.substr(0, deflated.size() / 2));
    GZipstreambuf inflater(&source);
    const std::string got = test::readAll(inflater);
    EXPECT_FALSE(inflater.ended());
    EXPECT_GT(got.size(), 0u);
    EXPECT_EQ(got, data.substr(0, got.size()));
}

TEST(GZipstreambufTest, CorruptDataFailsOnEveryRead)
{
    // Long runs and random bytes make a stream of several blocks. The first byte is then
    // overwritten so that the first header reads BFINAL 1 and BTYPE 11 (low bits first).
    std::string deflated = deflate(std::string(100000, 'q') + randomBytes(100000));
    // A first block of the reserved type 3.
    deflated[0] = 0x07;
    test::DribbleBuf source(deflated);
    GZipstreambuf inflater(&source);
    // The error is sticky: the second sgetc must throw the same GZipError instead of going on or
    // returning EOF.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            inflater.sgetc();
            FAIL() << "no error";
        } catch (const GZipError& error) {
            EXPECT_EQ(error.key(), "gziperror");
            EXPECT_EQ(error.argument(), "invalid block type");
        }
    }
}

TEST(GZipstreambufTest, HandsOutWhatCameBeforeTheDamage)
{
    const std::string good = randomBytes(30000);
    // One stored block that is not the last, then a block of the reserved type 3.
    const auto length = static_cast<std::uint16_t>(good.size());
    // Stored block header: byte 0 is BFINAL 0 and BTYPE 00, then LEN little-endian, then NLEN as
    // its ones' complement. 30000 fits in 16 bits. The '\x07' appended after the data starts the
    // next block with BFINAL 1 and BTYPE 11.
    std::string broken = {'\x00', static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
                          static_cast<char>(~length & 0xFF), static_cast<char>((~length >> 8) & 0xFF)};
    broken += good + '\x07';
    test::DribbleBuf source(broken, 4096);
    GZipstreambuf inflater(&source);
    std::string got;
    // sbumpc hands bytes out one at a time. The throw must come only after all 30000 stored bytes
    // have been handed out, which the check on got below confirms.
    EXPECT_THROW(
        {
            for (int c = inflater.sbumpc(); c != EOF; c = inflater.sbumpc())
                got += static_cast<char>(c);
        },
        GZipError);
    EXPECT_EQ(got, good);
}

} // namespace

namespace {

// Windows of one size, after skipping the first bytes of the data.
class WindowBuf : public std::streambuf {
public:
    // The get area starts empty at skip, so the first underflow begins there and the skipped bytes
    // are never handed out.
    WindowBuf(std::string data, std::size_t window, std::size_t skip = 0) : data_(std::move(data)), window_(window)
    {
        setg(data_.data(), data_.data() + skip, data_.data() + skip);
    }

protected:
    // Each call exposes at most window_ bytes from the current position and returns EOF once the
    // data is used up. For example, 10 bytes with a window of 4 come out as 4, 4, then 2. eback is
    // set to gptr, so no byte before the current window can be put back.
    int underflow() override
    {
        char* end = data_.data() + data_.size();
        if (gptr() >= end)
            return traits_type::eof();
        setg(gptr(), gptr(), std::min(gptr() + window_, end));
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string data_;
    std::size_t window_;
};

using Outcome = test::InflateOutcome;
using test::inflateAll;

// zlib alone, with the stream in one window, is the judge; every level and window must agree.
void expectSameEverywhere(const std::string& deflated)
{
    // A window one byte larger than the stream hands out the whole stream in one underflow.
    WindowBuf whole(deflated, deflated.size() + 1);
    const Outcome expected = inflateAll(whole, Vek::CPULevel::Scalar);
    // Every level above Scalar reads through ISA-L alike.
    for (const Vek::CPULevel level : {Vek::CPULevel::Scalar, test::cpuLevels().back()}) {
        // Windows of 1 and 13 bytes cut the stream at nearly every place. 4096 and the whole
        // stream give large reads.
        for (const std::size_t window : {std::size_t{1}, std::size_t{13}, std::size_t{4096}, deflated.size() + 1}) {
            SCOPED_TRACE(testing::Message() << test::cpuLevelName(level) << ", windows of " << window);
            WindowBuf source(deflated, window);
            // The whole Outcome must match the Scalar reading: output bytes, error text and
            // whether the stream ended.
            EXPECT_EQ(inflateAll(source, level), expected);
        }
    }
}

// Builds compressible text from the word list, with about one character in 16 replaced by a random
// byte. It is then trimmed to exactly size, and a fixed seed makes it the same on every run.
std::string mixedText(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    static const char* const kWords[] = {"deflate ", "block ", "header ", "window ", "the ", "a ", "\n", "0123 "};
    std::string text;
    while (text.size() < size) {
        if (random() % 16 == 0)
            text += static_cast<char>(random());
        else
            text += kWords[random() % 8];
    }
    text.resize(size);
    return text;
}

// Blocks that are not the last, ending on a byte boundary (zlib's sync flush), with 40 KiB of
// output: what follows is read after the first 32 KiB, where ISA-L may take the blocks.
std::string unfinishedStream(const std::string& data)
{
    z_stream z{};
    // Raw deflate (window bits -15) at level 6 with memLevel 8. Z_SYNC_FLUSH ends on a byte
    // boundary with no final block, so another block can simply be appended.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // compressBound plus some slack lets a single deflate call take all the input. Z_OK, not
    // Z_BUF_ERROR, is expected.
    std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// The first byte is BFINAL and BTYPE 00, then LEN and NLEN little-endian. Only the low 16 bits of
// the length are written, so data must be shorter than 65536 bytes.
std::string storedBlock(const std::string& data, bool final)
{
    const auto length = static_cast<unsigned>(data.size());
    std::string block = {static_cast<char>(final ? 1 : 0), static_cast<char>(length & 0xFF),
                         static_cast<char>(length >> 8), static_cast<char>(~length & 0xFF),
                         static_cast<char>((~length >> 8) & 0xFF)};
    return block + data;
}

// A dynamic block of the header h whose body is some literals, a match at distance (if any), and
// the end-of-block code.
std::string dynamicBlock(const test::DynamicHeader& h, unsigned distance = 0, std::size_t literals = 5)
{
    test::BitWriter w;
    const auto [lit, dist] = test::writeDynamicHeader(w, h);
    // A symbol whose code length is zero writes nothing. For example, the "no end-of-block code"
    // case leaves out symbol 256 entirely.
    auto literal = [&](int symbol) {
        if (lit[static_cast<std::size_t>(symbol)].second > 0)
            w.code(lit[static_cast<std::size_t>(symbol)]);
    };
    for (std::size_t i = 0; i < literals; ++i)
        literal(static_cast<int>('a' + i % 26));
    if (distance > 0) {
        literal(257); // a length of 3
        // distanceSymbol splits the distance into its symbol and the value of its extra bits.
        const auto [symbol, extra] = test::distanceSymbol(distance);
        const auto index = static_cast<std::size_t>(symbol);
        if (index < dist.size() && dist[index].second > 0)
            w.code(dist[index]);
        else
            w.put(1, 1); // the bit pattern no code has
        // The extra bits are written even when the distance symbol had no code, so the bits that
        // follow keep their places.
        w.put(extra, test::distanceExtraBits(symbol));
    }
    literal(256);
    return w.bytes();
}

// A single final fixed-Huffman block: 'x', then symbol, then an optional 5-bit distance code, then
// end-of-block.
std::string fixedBlock(int symbol, int distanceSymbol = -1)
{
    test::BitWriter w;
    // BFINAL = 1, then BTYPE = 01 in two bits.
    w.put(1, 1);
    w.put(1, 2);
    // Fixed literal/length code lengths: 0–143 take 8 bits, 144–255 take 9, 256–279 take 7 and
    // 280–287 take 8.
    std::vector<int> lengths(288, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    const auto codes = test::canonicalCodes(lengths);
    w.code(codes['x']);
    w.code(codes[static_cast<std::size_t>(symbol)]);
    if (distanceSymbol >= 0)
        w.code({static_cast<unsigned>(distanceSymbol), 5});
    w.code(codes[256]);
    return w.bytes();
}

TEST(GZipstreambufTest, AStreamCutShortGivesEveryByteZlibCanGiveFromIt)
{
    // zlib may hold output for the bytes it took (the rest of a match, bits not yet read) when
    // the buffer fills; once the input has ended that output must still come out.
    const std::string data = mixedText(100000, 3) + std::string(70000, 'q') + mixedText(100000, 4);
    const std::string deflated = deflate(data, 9);
    // The cuts that matter end the input with the byte whose output crosses a buffer's end: zlib
    // fed a byte at a time says where those are.
    std::vector<std::size_t> cuts;
    {
        // zlib is fed one byte at a time. A byte after which total_out lands in a different
        // multiple of kBufferSize than before is one whose output crosses a buffer's end. With
        // buffer size B, going from B−10 to B+20 divides to 0 and then 1. That byte and the two
        // after it become cuts.
        std::string sink(data.size(), '\0');
        z_stream z{};
        ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
        z.next_out = reinterpret_cast<Bytef*>(sink.data());
        z.avail_out = static_cast<uInt>(sink.size());
        for (std::size_t i = 0; i < deflated.size(); ++i) {
            const uLong before = z.total_out;
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data() + i));
            z.avail_in = 1;
            inflate(&z, Z_SYNC_FLUSH);
            if (before / GZipstreambuf::kBufferSize != z.total_out / GZipstreambuf::kBufferSize)
                cuts.insert(cuts.end(), {i, i + 1, i + 2});
        }
        inflateEnd(&z);
    }
    // At least three crossings, each giving three cuts.
    ASSERT_GE(cuts.size(), 9u);
    for (const std::size_t cut : cuts) {
        // The expected output is whatever zlib gives from exactly the first cut bytes with
        // Z_SYNC_FLUSH, trimmed to what it wrote.
        std::string expected(data.size(), '\0');
        z_stream z{};
        ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
        z.avail_in = static_cast<uInt>(cut);
        z.next_out = reinterpret_cast<Bytef*>(expected.data());
        z.avail_out = static_cast<uInt>(expected.size());
        inflate(&z, Z_SYNC_FLUSH);
        expected.resize(expected.size() - z.avail_out);
        inflateEnd(&z);
        for (const Vek::CPULevel level : {Vek::CPULevel::Scalar, test::cpuLevels().back()}) {
            SCOPED_TRACE(testing::Message() << "cut at " << cut << ", " << test::cpuLevelName(level));
            WindowBuf source(deflated.substr(0, cut), 4096);
            const Outcome got = inflateAll(source, level);
            // A cut stream is neither ended nor an error; it only yields fewer bytes.
            EXPECT_FALSE(got.ended);
            EXPECT_EQ(got.error, "");
            // == with the two sizes printed, rather than EXPECT_EQ, which would dump both strings
            // in full.
            EXPECT_TRUE(got.bytes == expected) << got.bytes.size() << " bytes for " << expected.size();
        }
    }
}

TEST(GZipstreambufTest, DamageReadsTheSameWithEveryInflater)
{
    using test::DynamicHeader;
    const auto literals = test::completeLiterals();
    const auto distances = test::completeDistances();
    // without sets one code length to zero, leaving a gap. shorter cuts one length by one, so the
    // code has too many codes.
    auto without = [](std::vector<int> lengths, std::size_t symbol) {
        lengths[symbol] = 0;
        return lengths;
    };
    auto shorter = [](std::vector<int> lengths, std::size_t symbol) {
        lengths[symbol] -= 1;
        return lengths;
    };
    // Thirteen code-length codes of 4 bits and five of 5 bits, since the last is zeroed: 13/16 +
    // 5/32 = 31/32, one short of complete.
    std::vector<int> codeLengthsIncomplete(19, 4);
    std::fill(codeLengthsIncomplete.begin() + 13, codeLengthsIncomplete.end(), 5);
    codeLengthsIncomplete[18] = 0;
    // Nineteen codes of 4 bits: 19/16, more than a prefix code can hold.
    const std::vector<int> codeLengthsOversubscribed(19, 4);
    std::vector<std::pair<int, int>> repeatFirst = {{16, 0}};
    std::vector<std::pair<int, int>> repeatPastEnd(4, {18, 127});

    const struct {
        std::string block;
        const char* why;
    } kCases[] = {
        {dynamicBlock({literals, distances}), "complete tables"},
        {std::string(1, '\x07'), "a block of the reserved type 3"},
        {std::string("\x01\x05\x00\x00\x00hello", 10), "stored lengths that do not match"},
        {storedBlock("stored", true), "a stored block"},
        {dynamicBlock({literals, distances, codeLengthsIncomplete}), "a code-length code with a gap"},
        {dynamicBlock({literals, distances, codeLengthsOversubscribed}), "a code-length code with too many codes"},
        {dynamicBlock({without(literals, 285), distances}), "a literal/length code with a gap"},
        {dynamicBlock({shorter(literals, 285), distances}), "a literal/length code with too many codes"},
        {dynamicBlock({without(literals, 256), distances}), "no end-of-block code"},
        {dynamicBlock({literals, without(distances, 29)}, 2), "a distance code with a gap"},
        {dynamicBlock({literals, shorter(distances, 29)}), "a distance code with too many codes"},
        {dynamicBlock({literals, {1}}, 1), "one distance code, used"},
        {dynamicBlock({literals, {1}}, 2), "one distance code, the other pattern used"},
        {dynamicBlock({literals, {0}}, 1), "no distance code, a match"},
        {dynamicBlock({literals, distances, {}, {}, 287}), "too many literal/length codes"},
        {dynamicBlock({literals, distances, {}, {}, 0, 31}), "too many distance codes"},
        {dynamicBlock({literals, distances, {}, repeatFirst}), "a repeat with nothing before it"},
        {dynamicBlock({literals, distances, {}, repeatPastEnd}), "repeats past the last code"},
        {fixedBlock('y'), "a fixed block"},
        {fixedBlock(286), "a fixed block with literal/length 286"},
        {fixedBlock(257, 30), "a fixed block with distance 30"},
        {dynamicBlock({literals, distances}, 7, 5), "a match too far back"},
        {dynamicBlock({literals, distances}, 5, 5) + "GARBAGE!", "bytes after the end"},
    };
    // 40000 bytes of output ending on a byte boundary without a final block. Each case's block
    // appended after it is therefore read as the next block, past the first 32 KiB.
    const std::string before = unfinishedStream(mixedText(40000, 3));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        {
            SCOPED_TRACE("at the start");
            expectSameEverywhere(c.block);
        }
        {
            SCOPED_TRACE("after 40 KiB");
            expectSameEverywhere(before + c.block);
        }
        {
            SCOPED_TRACE("cut short");
            // Half of the block, so the stream ends inside it.
            expectSameEverywhere(before + c.block.substr(0, c.block.size() / 2));
        }
    }
}

TEST(GZipstreambufTest, AMatchTooFarBackReadsTheSameWhereverItComes)
{
    // produced literals followed by a match at distance produced + 1, which is always one byte
    // further back than anything written. For 32767, the cap of 32768 is still one too far.
    for (const std::size_t produced : {0u, 1u, 100u, 5000u, 20000u, 32767u}) {
        SCOPED_TRACE(produced);
        const std::string block =
            dynamicBlock({test::completeLiterals(), test::completeDistances()},
                         static_cast<unsigned>(std::min<std::size_t>(produced + 1, 32768)), produced);
        WindowBuf whole(block, block.size() + 1);
        const Outcome expected = inflateAll(whole, Vek::CPULevel::Scalar);
        EXPECT_EQ(expected.error, "invalid distance too far back");
        // The literals before the bad match must still come out, and nothing after it.
        EXPECT_EQ(expected.bytes.size(), produced);
        expectSameEverywhere(block);
    }
}

// 90 rounds take the three sources in turn at levels 1 and 9, change one to three bytes, and cut
// every seventh stream. Every inflater and window must then agree.
TEST(GZipstreambufTest, RandomDamageReadsTheSameWithEveryInflater)
{
    std::mt19937 random(11);
    const std::string sources[] = {mixedText(150000, 1), randomBytes(20000) + mixedText(120000, 2),
                                   std::string(60000, '\0') + mixedText(60000, 4)};
    for (int round = 0; round < 90; ++round) {
        const std::string& data = sources[round % 3];
        std::string deflated = deflate(data, round % 2 ? 9 : 1);
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < changes; ++i) {
            // Mostly past the first 32 KiB of output, where ISA-L reads.
            const std::size_t at = deflated.size() / 5 + random() % (deflated.size() * 4 / 5);
            // Three times in four one bit is flipped, otherwise a random byte is written.
            deflated[at] = static_cast<char>(random() % 4 ? deflated[at] ^ (1 << (random() % 8)) : random());
        }
        if (round % 7 == 0)
            deflated.resize(deflated.size() - random() % (deflated.size() / 2));
        SCOPED_TRACE(round);
        expectSameEverywhere(deflated);
    }
}

TEST(GZipstreambufTest, TheTrailerIsNextWhereverTheWindowsEnd)
{
    const std::string first = mixedText(100000, 5);
    const std::string deflated = deflate(first, 9);
    const std::string input = deflated + "TRAILER!" + deflate("second");
    for (const std::size_t window : {std::size_t{1}, std::size_t{13}, std::size_t{4096}}) {
        // Skipping first bytes moves the end of the stream across a window boundary, byte by byte.
        const std::size_t spread = std::min<std::size_t>(window, 40);
        for (std::size_t shift = 0; shift < spread; ++shift) {
            const std::size_t skip = (window - (deflated.size() + shift - spread / 2) % window) % window;
            SCOPED_TRACE(testing::Message() << "windows of " << window << ", skipping " << skip);
            // The dashes lie before the get area, so the inflater starts reading at input.
            WindowBuf source(std::string(skip, '-') + input, window, skip);
            GZipstreambuf inflater(&source);
            // ASSERT, so that the trailer and restart are not checked after a wrong first stream.
            ASSERT_EQ(test::readAll(inflater), first);
            EXPECT_TRUE(inflater.ended());
            std::string trailer(8, '\0');
            ASSERT_EQ(source.sgetn(trailer.data(), 8), 8);
            EXPECT_EQ(trailer, "TRAILER!");
            inflater.restart();
            EXPECT_EQ(test::readAll(inflater), "second");
        }
    }
}

} // namespace
