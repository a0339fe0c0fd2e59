// The vector loops of the 6-bit codecs against the scalar ones: the loops alone, and the Base64,
// UU and BinHex streams at every processor level, on random text cut at random places.
#include "Text2BinaryVector.h"
#include "Base64streambuf.h"
#include "BinHexstreambuf.h"
#include "TestCPU.h"
#include "TestStreams.h"
#include "Text2BinaryDecoder.h"
#include "UUstreambuf.h"
#include "VekCPU.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using text2binary::Charset;

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHexAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// The vector levels this processor has, lowest first.
std::vector<Vek::CPULevel> vectorLevels()
{
    std::vector<Vek::CPULevel> levels = test::cpuLevels();
    levels.erase(levels.begin());
    return levels;
}

const char* levelName(Vek::CPULevel level)
{
    return test::cpuLevelName(level);
}

using LevelLimit = test::CPULevelLimit;

// Hands the text out in windows of the given sizes, the last size repeated.
class SplitBuf : public std::streambuf {
public:
    SplitBuf(std::string data, std::vector<std::size_t> sizes) : data_(std::move(data)), sizes_(std::move(sizes))
    {
        setg(data_.data(), data_.data(), data_.data());
    }

protected:
    int underflow() override
    {
        char* end = data_.data() + data_.size();
        if (egptr() >= end)
            return traits_type::eof();
        const std::size_t size = sizes_[std::min(next_++, sizes_.size() - 1)];
        setg(data_.data(), egptr(), egptr() + std::min<std::size_t>(size, static_cast<std::size_t>(end - egptr())));
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string data_;
    std::vector<std::size_t> sizes_;
    std::size_t next_ = 0;
};

// What a stream read, and the key of the error that stopped it ("" for none).
struct Outcome {
    std::string bytes;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

using MakeStream = std::function<std::unique_ptr<std::streambuf>(std::streambuf&)>;

Outcome readAll(const MakeStream& make, const std::string& text, const std::vector<std::size_t>& windows)
{
    SplitBuf source(text, windows);
    const std::unique_ptr<std::streambuf> stream = make(source);
    Outcome outcome;
    try {
        for (int c = stream->sgetc(); c != EOF; c = stream->sgetc()) {
            std::streamsize n = stream->in_avail();
            std::string block(static_cast<std::size_t>(std::max<std::streamsize>(n, 1)), '\0');
            n = stream->sgetn(block.data(), static_cast<std::streamsize>(block.size()));
            outcome.bytes.append(block.data(), static_cast<std::size_t>(n));
        }
    } catch (const Vek::InternalError& e) {
        outcome.error = e.key();
    }
    return outcome;
}

// Window sizes that cut the text at many places: whole, a first window of every length up to
// a few blocks then the rest, and random short windows.
std::vector<std::vector<std::size_t>> windowPlans(std::mt19937& random)
{
    std::vector<std::vector<std::size_t>> plans{{std::size_t{1} << 24}};
    plans.push_back({static_cast<std::size_t>(random() % 200) + 1, std::size_t{1} << 24});
    std::vector<std::size_t> ragged;
    for (int i = 0; i < 40; ++i)
        ragged.push_back(random() % 150 + 1);
    plans.push_back(ragged);
    return plans;
}

// Decodes the text at the scalar level and at every vector level and expects the same bytes
// and the same error from each.
void expectLevelsAgree(const MakeStream& make, const std::string& text, std::mt19937& random)
{
    for (const std::vector<std::size_t>& windows : windowPlans(random)) {
        Outcome scalar;
        {
            LevelLimit limit(Vek::CPULevel::Scalar);
            scalar = readAll(make, text, windows);
        }
        for (const Vek::CPULevel level : vectorLevels()) {
            LevelLimit limit(level);
            const Outcome vector = readAll(make, text, windows);
            ASSERT_EQ(vector.error, scalar.error) << levelName(level) << ", first window " << windows[0];
            ASSERT_TRUE(vector.bytes == scalar.bytes) << levelName(level) << ", first window " << windows[0];
        }
    }
}

std::string randomBytes(std::mt19937& random, std::size_t n)
{
    std::string bytes(n, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

const char* randomLineEnd(std::mt19937& random)
{
    static const char* const kEnds[] = {"\n", "\r\n", "\r"};
    return kEnds[random() % 3];
}

// Characters cut into lines: all of one length or of random lengths, with line ends of one
// kind or mixed, and now and then a character from damage() in place of one of them.
std::string intoLines(const std::string& characters, std::mt19937& random, const std::function<char()>& damage,
                      double damageRate)
{
    static const std::size_t kLengths[] = {4, 16, 60, 61, 63, 64, 72, 76, 100};
    const bool ragged = random() % 4 == 0;
    const bool mixedEnds = random() % 4 == 0;
    const std::size_t length = random() % 3 == 0 ? random() % 130 + 1 : kLengths[random() % std::size(kLengths)];
    const char* end = randomLineEnd(random);
    std::uniform_real_distribution<double> chance(0, 1);
    std::string text;
    std::size_t column = 0;
    std::size_t lineLength = length;
    for (const char c : characters) {
        text += chance(random) < damageRate ? damage() : c;
        if (++column == lineLength) {
            text += mixedEnds ? randomLineEnd(random) : end;
            column = 0;
            lineLength = ragged ? random() % 130 + 1 : length;
        }
    }
    return text;
}

std::string base64Characters(const std::string& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const auto at = [&](std::size_t k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u; };
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        text += kBase64Alphabet[v >> 18];
        text += kBase64Alphabet[v >> 12 & 63];
        text += i + 1 < bytes.size() ? kBase64Alphabet[v >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? kBase64Alphabet[v & 63] : '=';
    }
    return text;
}

TEST(Text2BinaryVector, Base64StreamsReadAlikeAtEveryLevel)
{
    std::mt19937 random(101);
    // White space, padding, high-bit forms and bad characters in the text.
    const auto damage = [&]() -> char {
        static const char kDamage[] = " \t=*-\x80\xC1\xFF\r\n";
        const std::size_t pick = random() % 11;
        return pick < 10 ? kDamage[pick] : static_cast<char>(kBase64Alphabet[random() % 64] | 0x80);
    };
    const MakeStream make = [](std::streambuf& below) { return std::make_unique<Base64streambuf>(below); };
    for (int i = 0; i < 250; ++i) {
        SCOPED_TRACE(i);
        const double rate = i % 3 == 0 ? 0.0 : i % 3 == 1 ? 0.0005 : 0.01;
        const std::string text =
            intoLines(base64Characters(randomBytes(random, random() % 4000)), random, damage, rate);
        expectLevelsAgree(make, text, random);
    }
    // Longer than a fill, so that fills end inside vector runs.
    for (const double rate : {0.0, 0.0001}) {
        SCOPED_TRACE(rate);
        expectLevelsAgree(make, intoLines(base64Characters(randomBytes(random, 300000)), random, damage, rate), random);
    }
}

TEST(Text2BinaryVector, Base64StreamsReadAlikeWhereverTheFirstWindowEnds)
{
    std::mt19937 random(102);
    const MakeStream make = [](std::streambuf& below) { return std::make_unique<Base64streambuf>(below); };
    const std::string text = intoLines(
        base64Characters(randomBytes(random, 3000)), random, [] { return 'A'; }, 0);
    for (std::size_t first = 1; first <= 160; ++first) {
        SCOPED_TRACE(first);
        const std::vector<std::size_t> windows{first, std::size_t{1} << 24};
        Outcome scalar;
        {
            LevelLimit limit(Vek::CPULevel::Scalar);
            scalar = readAll(make, text, windows);
        }
        for (const Vek::CPULevel level : vectorLevels()) {
            LevelLimit limit(level);
            ASSERT_TRUE(readAll(make, text, windows) == scalar) << levelName(level);
        }
    }
}

// A UU body: lines of random lengths, now and then one too long or too short, with the length-0
// line at the end or not.
std::string uuText(std::mt19937& random, double damageRate, unsigned mostLines)
{
    std::uniform_real_distribution<double> chance(0, 1);
    const char* end = randomLineEnd(random);
    std::string text;
    const unsigned lines = static_cast<unsigned>(random() % mostLines);
    for (unsigned line = 0; line < lines; ++line) {
        const std::size_t length = random() % 4 == 0 ? random() % 45 + 1 : 45;
        text += static_cast<char>(0x20 + length);
        std::size_t chars = (length + 2) / 3 * 4;
        if (chance(random) < damageRate * 20)
            chars += random() % 9 - 4;
        for (std::size_t i = 0; i < chars; ++i) {
            // High-bit bytes read like their 7-bit forms; control characters are bad.
            if (chance(random) < damageRate)
                text += static_cast<char>(random() % 3 == 0 ? random() % 0x20 : random() | 0x80);
            else
                text += static_cast<char>(random() % 2 ? 0x20 + random() % 64 : '`');
        }
        text += end;
    }
    if (random() % 4 != 0)
        text += std::string("`") + end + "end" + end;
    return text;
}

TEST(Text2BinaryVector, UUStreamsReadAlikeAtEveryLevel)
{
    std::mt19937 random(202);
    const MakeStream make = [](std::streambuf& below) { return std::make_unique<UUstreambuf>(&below); };
    for (int i = 0; i < 250; ++i) {
        SCOPED_TRACE(i);
        expectLevelsAgree(make, uuText(random, i % 2 == 0 ? 0.0 : 0.002, 60), random);
    }
    // Longer than a fill.
    expectLevelsAgree(make, uuText(random, 0.0, 5000), random);
}

TEST(Text2BinaryVector, BinHexStreamsReadAlikeAtEveryLevel)
{
    std::mt19937 random(303);
    // White space and characters outside the alphabet, a colon among them.
    const auto damage = [&]() -> char {
        static const char kDamage[] = " \t7O:\x80\r\n";
        return kDamage[random() % 8];
    };
    for (int i = 0; i < 252; ++i) {
        SCOPED_TRACE(i);
        std::string characters;
        // The last ones longer than a fill.
        const std::size_t n = i < 250 ? random() % 5000 : 100000;
        for (std::size_t k = 0; k < n; ++k)
            characters += kHexAlphabet[random() % 64];
        const double rate = i % 3 == 0 ? 0.0 : i % 3 == 1 ? 0.0005 : 0.01;
        // Real files open with ":" on the first line, so that groups span line ends.
        std::string text = intoLines((i % 2 ? ":" : "") + characters, random, damage, rate);
        if (i % 2)
            text.erase(0, 1);
        if (random() % 5 != 0)
            text += ':';
        expectLevelsAgree([](std::streambuf& below) { return std::make_unique<Hexstreambuf>(&below); }, text, random);
    }
}

// The scalar reading of what a vector loop took: its values without the line ends between
// them, as text2binary tables decode them.
std::string scalarDecode(const std::string& taken, Charset charset)
{
    std::string values;
    for (const char c : taken) {
        if (c != '\r' && c != '\n')
            values += c;
    }
    const Text2BinaryDecoder::Table& table = charset == Charset::Base64 ? Text2BinaryDecoder::kBase64Table
                                             : charset == Charset::UU   ? Text2BinaryDecoder::kUUTable
                                                                        : Hexstreambuf::kHexTable;
    return values.substr(0, Text2BinaryDecoder(64).decode(values.data(), values.data() + values.size(), table));
}

TEST(Text2BinaryVector, LoopsKeepToWhatTheyTakeAndTheRoomTheyHave)
{
    std::mt19937 random(404);
    const struct {
        Charset charset;
        const char* alphabet;
        const char* name;
    } kCharsets[] = {
        {Charset::Base64, kBase64Alphabet, "base64"},
        {Charset::UU, " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`", "uu"},
        {Charset::BinHex, kHexAlphabet, "binhex"},
    };
    for (const Vek::CPULevel level : vectorLevels()) {
        for (const auto& charset : kCharsets) {
            SCOPED_TRACE(std::string(levelName(level)) + " " + charset.name);
            const text2binary::VectorDecode decode = text2binary::vectorDecoder(charset.charset, level);
            ASSERT_NE(decode, nullptr);
            for (int i = 0; i < 3000; ++i) {
                // Values in lines of one length, now and then any byte at all.
                std::string text;
                const std::size_t size = random() % 700;
                const std::size_t line = random() % 100 + 1;
                const char* end = randomLineEnd(random);
                for (std::size_t k = 0; text.size() < size; ++k) {
                    text += random() % 500 == 0 ? static_cast<char>(random()) : charset.alphabet[random() % 64];
                    if (k % line == line - 1)
                        text += end;
                }
                // Exactly as long as the text, so that a sanitizer sees any read beyond it.
                const std::size_t readable = text.size();
                const auto in = std::make_unique<unsigned char[]>(readable);
                std::copy(text.begin(), text.end(), in.get());
                const std::size_t maxValues = random() % 2 ? readable : random() % (readable + 1);
                const std::size_t room = maxValues / 4 * 3;
                std::string out(room + text2binary::kVectorSlack + 16, '\x5A');
                const text2binary::VectorRun run = decode(in.get(), readable, maxValues, out.data());
                ASSERT_EQ(run.values % 4, 0u);
                ASSERT_LE(run.values, maxValues);
                ASSERT_LE(run.read, readable);
                const std::string taken = text.substr(0, run.read);
                // A UU loop takes no line end.
                std::size_t values = 0;
                for (std::size_t k = 0; k < taken.size(); ++k) {
                    if (taken[k] == '\r' || taken[k] == '\n')
                        ASSERT_NE(charset.charset, Charset::UU) << "at " << k;
                    else
                        ++values;
                }
                ASSERT_EQ(values, run.values);
                ASSERT_EQ(out.substr(0, run.values / 4 * 3), scalarDecode(taken, charset.charset)) << "text " << text;
                ASSERT_EQ(out.substr(room + text2binary::kVectorSlack), std::string(16, '\x5A'));
            }
        }
    }
}

TEST(Text2BinaryVector, LoopsGiveValuesToTheirCharactersOnly)
{
    // Each byte at each place of a block of 16 to 64 values: taken with its value when the
    // alphabet has it (7-bit forms only for Base64, everything from 0x20 for UU), else the
    // loop stops before its group.
    const struct {
        Charset charset;
        std::function<bool(unsigned char)> hasValue;
        const char* name;
    } kCharsets[] = {
        {Charset::Base64,
         [](unsigned char c) {
             return c != 0 && std::string(kBase64Alphabet).find(static_cast<char>(c)) != std::string::npos;
         },
         "base64"},
        {Charset::UU, [](unsigned char c) { return c >= 0x20; }, "uu"},
        {Charset::BinHex,
         [](unsigned char c) {
             return c != 0 && std::string(kHexAlphabet).find(static_cast<char>(c)) != std::string::npos;
         },
         "binhex"},
    };
    for (const Vek::CPULevel level : vectorLevels()) {
        for (const auto& charset : kCharsets) {
            SCOPED_TRACE(std::string(levelName(level)) + " " + charset.name);
            const text2binary::VectorDecode decode = text2binary::vectorDecoder(charset.charset, level);
            for (int c = 0; c < 256; ++c) {
                for (std::size_t at = 0; at < 64; at += 5) {
                    std::string text(128, charset.charset == Charset::UU ? '`' : 'r');
                    text[at] = static_cast<char>(c);
                    const auto in = reinterpret_cast<const unsigned char*>(text.data());
                    std::string out(96 + text2binary::kVectorSlack, '\0');
                    const text2binary::VectorRun run = decode(in, text.size(), 128, out.data());
                    if (charset.hasValue(static_cast<unsigned char>(c))) {
                        ASSERT_EQ(run.values, 128u) << "byte " << c << " at " << at;
                        ASSERT_EQ(out.substr(0, 96), scalarDecode(text, charset.charset)) << "byte " << c;
                    } else if (c != '\r' && c != '\n') {
                        ASSERT_EQ(run.values, at / 4 * 4) << "byte " << c << " at " << at;
                    }
                }
            }
        }
    }
}

TEST(Text2BinaryVector, ScalarLevelHasNoLoop)
{
    EXPECT_EQ(text2binary::vectorDecoder(Charset::Base64, Vek::CPULevel::Scalar), nullptr);
}

} // namespace
