// MacBinary files: the header checks, forks around their padding, comments, dates and damage.
#include "MacBinaryDecoder.h"
#include "Decoder.h"
#include "MacBinaryCRC.h"
#include "TestCPU.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "TestWarnings.h"
#include "VekError.h"
#include "VekTime.h"
#include "Vekrewindstreambuf.h"
#include "support/TestAppleFile.h"

#include <gtest/gtest.h>

#include <random>

#include <sys/stat.h>

namespace {

using test::appleEntries;
using test::be16;
using test::be32;

// Fields of the 128-byte header that macBinary() writes. The defaults give a MacBinary II header
// with empty forks and a right CRC.
struct Header {
    // Only the first 63 bytes are written, but byte 1 takes the full length, so longer names give
    // a header that claims more than it holds.
    std::string name = "File";
    std::uint32_t data = 0;
    std::uint32_t resource = 0;
    std::uint16_t comment = 0;
    std::uint16_t secondary = 0;
    std::uint32_t modified = 0;
    // Written at 122 and 123 by MacBinary II; MacBinary I leaves them zero.
    char version = '\x81';
    // false leaves bytes 124 and 125 zero, which the cases treat as a wrong CRC.
    bool crc = true;
};

std::string macBinary(const Header& h)
{
    std::string b(128, '\0');
    // The full length goes in byte 1 even past 63, which the recognition cases use for a length of
    // 64 with only 63 name bytes present.
    b[1] = static_cast<char>(h.name.size());
    b.replace(2, std::min<std::size_t>(h.name.size(), 63), h.name.substr(0, 63));
    // Bytes 65 to 72 hold type and creator, 73 and 101 the flags, and 75 to 80 location and
    // folder. The forks test reads these back from the Finder information.
    b.replace(65, 8, "APPLICON");
    b[73] = '\x12';
    b.replace(75, 6, "\x01\x02\x03\x04\x05\x06");
    // Data and resource fork lengths, big-endian, at 83 and 87.
    b.replace(83, 8, be32(h.data) + be32(h.resource));
    b.replace(95, 4, be32(h.modified));
    b.replace(99, 2, be16(h.comment));
    b[101] = '\x34';
    b.replace(120, 2, be16(h.secondary));
    b[122] = b[123] = h.version;
    if (h.crc) {
        MacBinaryCRC crc;
        // The CRC covers bytes 0 to 123 and is stored big-endian at 124, after the version bytes
        // it includes.
        crc.update(b.data(), 124);
        b.replace(124, 2, be16(crc.value()));
    }
    return b;
}

// Runs only the decoder's recognition on the bytes, without decoding anything.
bool isMacBinary(const std::string& bytes)
{
    test::DribbleBuf input(bytes);
    Vek::rewindstreambuf rewind(&input);
    return MacBinaryDecoder::test(rewind);
}

TEST(MacBinaryCRC, IsTheXmodemCRC)
{
    MacBinaryCRC crc;
    // Splitting the input over two updates checks that the value does not depend on where the
    // buffer is cut; 0x31C3 is the expected value for "123456789".
    crc.update("1234", 4);
    crc.update("56789", 5);
    EXPECT_EQ(crc.value(), 0x31C3);
}

TEST(MacBinaryCRC, GivesOneValueAtEveryLevelAndCut)
{
    // The byte loop, the 8-byte loop and the carry-less folding (BinHex checksums whole forks
    // with it), over lengths around the 16- and 64-byte steps, cut in two anywhere.
    std::mt19937 random(5);
    // A fixed seed of 5 gives the same bytes on every run, so a failure can be repeated.
    std::string bytes(3000, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    // Feeds bytes [0, cut) and then [cut, size); a cut of 0 or size makes one of the calls empty.
    const auto crcOf = [&](std::size_t size, std::size_t cut) {
        MacBinaryCRC crc;
        crc.update(bytes.data(), cut);
        crc.update(bytes.data() + cut, size - cut);
        return crc.value();
    };
    for (std::size_t size : {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 200, 1000, 2999}) {
        // Reference value: the plain bit-by-bit CRC with polynomial 0x1021, starting from 0. Each
        // byte goes into the top eight bits before eight shifts.
        std::uint16_t bitwise = 0;
        for (std::size_t i = 0; i < size; ++i) {
            bitwise ^= static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) << 8);
            for (int bit = 0; bit < 8; ++bit)
                bitwise = static_cast<std::uint16_t>(bitwise & 0x8000 ? bitwise << 1 ^ 0x1021 : bitwise << 1);
        }
        // Each level from test::cpuLevels() is tried with a test::CPULevelLimit held for the inner
        // loop, so every level must give the reference value.
        for (const Vek::CPULevel level : test::cpuLevels()) {
            test::CPULevelLimit limit(level);
            // Cuts at the start, a third of the way and the end; for size 200 the middle cut is at
            // 66.
            for (const std::size_t cut : {std::size_t{0}, size / 3, size}) {
                SCOPED_TRACE(std::to_string(size) + " cut at " + std::to_string(cut) + " " + test::cpuLevelName(level));
                EXPECT_EQ(crcOf(size, cut), bitwise);
            }
        }
    }
}

TEST(MacBinaryDecoderTest, Recognition)
{
    const auto with = [](std::string bytes, std::size_t at, const std::string& value) {
        // Overwrites value.size() bytes at position at in a copy and returns it.
        return bytes.replace(at, value.size(), value);
    };
    // A wrong CRC, and bytes 99 to 125 that are not all zero: only byte 82 or mBIN can save it.
    const std::string unchecked = macBinary({.crc = false});
    const std::string marked = with(unchecked, 82, "\x01");
    // With a right CRC a 64-byte name is still accepted. With a wrong one the cases need a name of
    // at most 63, zero at 0 and 74, and either zero bytes 99 to 125 or byte 82 zero or mBIN at
    // 102. A header of 127 bytes is refused.
    const struct {
        std::string bytes;
        bool recognised;
        const char* why;
    } kCases[] = {
        {macBinary({}), true, "MacBinary II with its CRC"},
        {macBinary({.version = 0, .crc = false}), true, "MacBinary I: wrong CRC, bytes 99 to 125 zero"},
        {macBinary({.name = std::string(63, 'n'), .version = 0, .crc = false}), true, "a name of 63"},
        {macBinary({.name = std::string(64, 'n'), .version = 0, .crc = false}), false, "a name of 64, wrong CRC"},
        {with(macBinary({.version = 0, .crc = false}), 1, "\xc8"), false, "a name of 200, wrong CRC"},
        {macBinary({.name = std::string(64, 'n')}), true, "a name of 64 with its CRC"},
        {unchecked, true, "wrong CRC, byte 82 zero"},
        {marked, false, "wrong CRC, byte 82 set"},
        {with(marked, 102, "mBIN"), true, "wrong CRC, byte 82 set, MacBinary III signature"},
        {with(macBinary({}), 74, "\x01"), false, "byte 74 set"},
        {with(macBinary({}), 0, "\x01"), false, "byte 0 set"},
        {macBinary({}).substr(0, 127), false, "127 bytes"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isMacBinary(c.bytes), c.recognised);
    }
}

class MacBinaryDecoding : public test::TestDirectory {
protected:
    // Decodes with the decoder itself, or through the format detection (which may keep bytes
    // after a short object in its recording); returns what is left of the input.
    std::string decode(const std::string& bytes, bool detect = false)
    {
        Decoder parent(std::string{});
        // Warnings raised while decoding are collected in warnings for the tests to compare.
        parent.interface = &warnings;
        test::DribbleBuf input(bytes);
        if (detect)
            Decoder(parent, &input, 0).decode();
        else
            MacBinaryDecoder(parent, &input, 0).decode();
        // Whatever the decoder did not consume is left in input, so the tests can check where it
        // stopped.
        return test::readAll(input);
    }

    test::Warnings warnings;
};

// Each fork is padded to a multiple of 128 bytes: 300 bytes of data take 84 bytes of padding to
// reach 384, and 256 and 0 take none.
TEST_F(MacBinaryDecoding, ForksAreReadAroundTheirPadding)
{
    const struct {
        std::uint32_t data;
        std::size_t padding;
    } kCases[] = {{300, 84}, {256, 0}, {0, 0}, {1, 127}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.data);
        const std::string data(c.data, 'd');
        const std::string name = "f" + std::to_string(c.data);
        // Layout: header, a 128-byte secondary header (only 5 bytes declared, padded to 128), the
        // data fork and its padding. Then come a 10-byte resource fork, 118 zeros to reach 128,
        // and text that must be left unread.
        const std::string rest =
            decode(macBinary({.name = name, .data = c.data, .resource = 10, .secondary = 5}) + std::string(128, 's') +
                   data + std::string(c.padding, '\0') + "0123456789" + std::string(118, '\0') + "after");
        EXPECT_EQ(read(name), data);
        const auto companion = appleEntries(read("._" + name));
        // AppleDouble entry 2 is the resource fork and entry 9 the Finder information.
        EXPECT_EQ(companion.at(2), "0123456789");
        // Type, creator, flags from bytes 73 and 101, location, folder.
        EXPECT_EQ(companion.at(9).substr(0, 16), "APPLICON\x12\x34\x01\x02\x03\x04\x05\x06");
        EXPECT_EQ(rest, "after");
    }
}

TEST_F(MacBinaryDecoding, CommentsAreCutTo200BytesAndDatesApplied)
{
    std::string comment;
    for (int i = 0; i < 500; ++i)
        comment += static_cast<char>('a' + i % 26);
    // 1 January 2001, 00:00 local time.
    const std::uint32_t modified = 3061152000u;
    // 3 data bytes plus 125 zeros fill one 128-byte block; the comment of 500 bytes follows.
    const std::string rest = decode(macBinary({.name = "memo", .data = 3, .comment = 500, .modified = modified}) +
                                    "abc" + std::string(125, '\0') + comment + "tail");
    EXPECT_EQ(read("memo"), "abc");
    // Only the first 200 comment bytes are consumed; the other 300 and the tail stay in the input.
    EXPECT_EQ(rest, comment.substr(200) + "tail");
    struct stat info {};
    ASSERT_EQ(::stat("memo", &info), 0);
    // The file's modification time is the header's seconds counted from the Macintosh epoch.
    EXPECT_EQ(Vek::Time::fromTimespec(info.st_mtim), Vek::Time::fromSeconds(modified, Vek::Time::kMacintoshEpoch));
}

TEST_F(MacBinaryDecoding, AShortBodyKeepsWhatThereWas)
{
    // A download cut short is no error: the file keeps what came, and a warning names it.
    decode(macBinary({.name = "big", .data = 0x7FFFFFFF}) + "only ten b");
    EXPECT_EQ(read("big"), "only ten b");
    // The warning gives both the bytes received and the bytes declared.
    EXPECT_EQ(warnings.texts, std::vector<std::string>{"Warning: \"big\" is incomplete: 10 of 2147483647 bytes"});
}

TEST_F(MacBinaryDecoding, RealFilesKeepTheirForksAndFinderInformation)
{
    const std::string fixtures = VELBRIN_FIXTURES;
    const struct {
        std::string input;
        std::string name;
    } kCases[] = {
        {fixtures + "/mac/sample.bin", "Sample"},
        {fixtures + "/corpus/case-013-macbinary2-hfsutils/icon.bin", "Icon File"},
        {fixtures + "/corpus/case-014-macbinary1-macstream/memo.bin", "memo"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = read(c.input);
        // Goes through format detection, not the MacBinary decoder directly, so these files must
        // also be recognised.
        decode(bytes, true);
        // Reads a big-endian 32-bit value from the header at the given offset.
        const auto length = [&](std::size_t at) {
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < 4; ++i)
                value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
            return value;
        };
        const std::uint32_t data = length(83);
        EXPECT_EQ(read(c.name), bytes.substr(128, data));
        const auto companion = appleEntries(read("._" + c.name));
        // The resource fork is expected right after the data fork rounded up to 128 bytes. For
        // example, 300 data bytes put it at 128 + 384 = 512. This holds only for files whose
        // header declares no secondary header.
        EXPECT_EQ(companion.at(2), bytes.substr(128 + (data + 127) / 128 * 128, length(87)));
        EXPECT_EQ(companion.at(9).substr(0, 8), bytes.substr(65, 8));
        struct stat info {};
        ASSERT_EQ(::stat(c.name.c_str(), &info), 0);
        EXPECT_EQ(Vek::Time::fromTimespec(info.st_mtim),
                  Vek::Time::fromSeconds(length(95), Vek::Time::kMacintoshEpoch));
    }
    // The sample's forks must also match the files kept beside it.
    EXPECT_EQ(read("Sample"), read(fixtures + "/mac/Sample"));
    EXPECT_EQ(appleEntries(read("._Sample")).at(2), read(fixtures + "/mac/Sample.rsrc"));
}

} // namespace
