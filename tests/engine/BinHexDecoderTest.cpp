// BinHex 4.0 files: recognition, names, forks into the companion, checksum warnings and damage.
#include "BinHexDecoder.h"
#include "BinHexCRC.h"
#include "BinHexstreambuf.h"
#include "Decoder.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "TestWarnings.h"
#include "VekError.h"
#include "Vekrewindstreambuf.h"
#include "support/TestAppleFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <vector>

namespace {

using test::appleEntries;
using test::be16;
using test::be32;

const std::string kBanner = "(This file must be converted with BinHex 4.0)";

// The checksum as BinHex describes it: bits shifted in from the right, then two zero bytes.
std::uint16_t shiftedCRC(const std::string& bytes)
{
    // crc holds 16 bits in a wider type. The top bit is taken before each shift, and when it was
    // set the polynomial 0x1021 is folded in after the next message bit enters at the right.
    std::uint32_t crc = 0;
    // The two zero bytes appended push the last message bits through the register, so the value
    // returned is the checksum of bytes itself; the test below pins "123456789" to 0x31C3.
    for (const unsigned char byte : bytes + std::string(2, '\0')) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = crc & 0x8000;
            crc = (crc << 1 | (byte >> bit & 1)) & 0xFFFF;
            if (top)
                crc ^= 0x1021;
        }
    }
    return static_cast<std::uint16_t>(crc);
}

// Says which part's stored checksum binHex spoils, by flipping its lowest bit; None leaves all
// three right.
enum class Damage { None, Header, Data, Resource };

// A BinHex file with the standard banner, its text made by the encoding stream.
std::string binHex(const std::string& name, const std::string& data, const std::string& resource,
                   Damage damage = Damage::None)
{
    const auto checked = [](const std::string& part, bool damaged) {
        // Each part is followed by its checksum as two big-endian bytes.
        return part + be16(shiftedCRC(part) ^ (damaged ? 1 : 0));
    };
    // The header is a length byte, the name, a zero byte, type and creator as eight characters,
    // two flag bytes 0x0100, then the data and resource lengths as four big-endian bytes each. For
    // a one-character name that is 1 + 1 + 1 + 8 + 2 + 4 + 4 = 21 bytes before its checksum.
    const std::string header = static_cast<char>(name.size()) + name + '\0' + "TEXTttxt" + be16(0x0100) +
                               be32(static_cast<std::uint32_t>(data.size())) +
                               be32(static_cast<std::uint32_t>(resource.size()));
    const std::string bytes = checked(header, damage == Damage::Header) + checked(data, damage == Damage::Data) +
                              checked(resource, damage == Damage::Resource);
    std::stringstream text;
    {
        // The encoder is destroyed before text.str() is read, so that its last bytes reach the
        // text.
        BinHexstreambuf encoder(text.rdbuf());
        encoder.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // After the banner line, the encoded text sits between two colons, and the whole ends with CR
    // LF.
    return kBanner + "\r\n:" + text.str() + ":\r\n";
}

std::string someBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes;
    while (bytes.size() < size) {
        // Runs and run markers among plain bytes, for the run-length layer.
        const auto c = static_cast<char>(random() % 4 == 0 ? 0x90 : random() % 256);
        // About a quarter of the picks are 0x90, the run-length marker. A third of the picks
        // append a run of up to 299 copies, possibly none; the rest append one byte. The result is
        // then cut to size.
        bytes.append(random() % 3 == 0 ? random() % 300 : 1, c);
    }
    return bytes.substr(0, size);
}

bool isBinHex(const std::string& text)
{
    test::DribbleBuf input(text);
    Vek::rewindstreambuf rewind(&input);
    return BinHexDecoder::test(rewind);
}

TEST(BinHexCRC, IsTheChecksumBinHexDescribes)
{
    for (const std::string& bytes : {std::string(), std::string("123456789"), someBytes(5000, 1)}) {
        SCOPED_TRACE(bytes.size());
        BinHexCRC crc;
        // Updating in two halves must give the same value as one pass over the whole, so the state
        // carries across calls. The empty string checks the starting value.
        crc.update(bytes.data(), bytes.size() / 2);
        crc.update(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
        EXPECT_EQ(crc.value(), shiftedCRC(bytes));
    }
    EXPECT_EQ(shiftedCRC("123456789"), 0x31C3);
}

TEST(BinHexDecoderTest, Recognition)
{
    // A colon followed by 64 characters from the table, the shape of a full first line.
    const std::string line = ":" + std::string(64, '!');
    // A lower-case banner is refused, while another version number is accepted. Nine empty lines
    // after the opening words are too many, and the banner needs a following line of BinHex text,
    // either full or closed by a colon.
    const struct {
        std::string text;
        bool recognised;
        const char* why;
    } kCases[] = {
        {binHex("a", "b", ""), true, "a small file"},
        {kBanner + "\n" + line + "\n", true, "LF line ends"},
        {kBanner + "\r" + ":!!!:\r", true, "CR line ends, a short last line"},
        // Every banner opens with the same words; what follows them differs between encoders.
        {kBanner + " \r\n" + line, true, "a blank after the banner"},
        {"(This file must be converted with BinHex 5.0)\r\n" + line, true, "another version"},
        {"(this file must be converted with binhex 4.0)\r\n" + line, false, "lower case"},
        {"(This file must be converted; you knew that already.)\n\n" + line, true, "macutils' banner, empty line"},
        {"(This file must be converted" + std::string(9, '\n') + line, false, "too many empty lines"},
        {kBanner + "\r\nSome words: not BinHex\r\n", false, "text after the banner"},
        {kBanner + "\r\n" + line.substr(0, 40) + "\r\n", false, "a short line without its closing colon"},
        {kBanner, false, "the banner alone"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isBinHex(c.text), c.recognised);
    }
}

class Capture : public Coder::Interface {
public:
    // Keeps every warning the decoder reports, so tests can count them and search their text.
    void warning(const std::string& text) override { warnings.push_back(text); }
    std::vector<std::string> warnings;
};

class BinHexDecoding : public test::TestDirectory {
protected:
    // Decodes with the decoder itself, or through the format detection; returns the rest.
    std::string decode(const std::string& text, bool detect = false)
    {
        // The parent Decoder carries the capturing interface to the child decoder. After decoding,
        // whatever the decoder left unread in input is returned, so a test can see where it
        // stopped.
        Decoder parent(std::string{});
        parent.interface = &capture;
        test::DribbleBuf input(text);
        if (detect)
            Decoder(parent, &input, 0).decode();
        else
            BinHexDecoder(parent, &input, 0).decode();
        return test::readAll(input);
    }

    Capture capture;
};

TEST_F(BinHexDecoding, ForksGoToTheFileAndItsCompanion)
{
    // A colon in the name is written as a hyphen, and an empty name as Untitled. The companion
    // carries the resource fork as entry 2, with type, creator and flag bytes at the start of
    // entry 9.
    const struct {
        std::string name;
        std::string written;
        std::string data;
        std::string resource;
    } kCases[] = {
        {"a:b", "a-b", "", ""},
        {"Icon File", "Icon File", someBytes(3000, 2), someBytes(700, 3)},
        {"", "Untitled", "x", someBytes(1, 4)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.written);
        // The decoder reads through the closing colon, leaving the CR LF after it and whatever
        // follows.
        EXPECT_EQ(decode(binHex(c.name, c.data, c.resource) + "next"), "\r\nnext");
        EXPECT_TRUE(std::filesystem::exists(c.written));
        EXPECT_EQ(read(c.written), c.data);
        const auto companion = appleEntries(read("._" + c.written));
        EXPECT_EQ(companion.at(2), c.resource);
        // The ten bytes are the header's type and creator followed by its two flag bytes, 0x01
        // then 0x00.
        EXPECT_EQ(companion.at(9).substr(0, 10), "TEXTttxt\x01" + std::string(1, '\0'));
    }
    EXPECT_TRUE(capture.warnings.empty());
}

TEST_F(BinHexDecoding, ChecksumMismatchesAreWarningsAndTheFilesStay)
{
    const struct {
        Damage damage;
        const char* part;
    } kCases[] = {
        {Damage::Header, "header checksum"},
        {Damage::Data, "data fork checksum"},
        {Damage::Resource, "resource fork checksum"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.part);
        // Warnings from the previous case are cleared, so each damaged part is counted alone.
        capture.warnings.clear();
        const std::string name = std::string("damaged ") + c.part;
        decode(binHex(name, "data", "rsrc", c.damage));
        // A bad checksum gives exactly one warning, naming the part and the quoted file name, and
        // both forks are still written.
        ASSERT_EQ(capture.warnings.size(), 1u);
        EXPECT_NE(capture.warnings[0].find(c.part), std::string::npos) << capture.warnings[0];
        EXPECT_NE(capture.warnings[0].find('"' + name + '"'), std::string::npos) << capture.warnings[0];
        EXPECT_EQ(read(name), "data");
        EXPECT_EQ(appleEntries(read("._" + name)).at(2), "rsrc");
    }
}

TEST_F(BinHexDecoding, TheTextStartsAtTheFirstColonOpeningALine)
{
    // A MIME body may bring words before the data, with colons of their own.
    decode("Note: sent as BinHex\r\n" + binHex("mail", "body", ""));
    EXPECT_EQ(read("mail"), "body");
}

TEST_F(BinHexDecoding, DamageEndsWithAnErrorAfterWritingWhatThereWas)
{
    std::string data;
    for (int i = 0; i < 4000; ++i)
        data += static_cast<char>(i * 7);
    const std::string whole = binHex("cut", data, "");
    // Cutting at 60 characters leaves 12 after the banner, CR LF and opening colon (45 + 2 + 1 =
    // 48). Those 12 give at most 9 bytes, short of the 25-byte header of "cut" with its checksum.
    // Five characters give three bytes, and a tilde is outside the table.
    const struct {
        std::string text;
        const char* key;
        const char* why;
    } kCases[] = {
        {whole.substr(0, 60), "prematureeoferror", "cut in the header"},
        {kBanner + "\r\n:!!!!!:", "prematureeoferror", "a header of too few bytes"},
        {kBanner + "\r\n:!!!~!!:", "invalidtext2binaryconversionerror", "a character outside the table"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        try {
            decode(c.text);
            // Reaching this line means decode returned without throwing.
            ADD_FAILURE() << "no error";
        } catch (const Vek::InternalError& error) {
            EXPECT_EQ(error.key(), c.key);
        }
        // The name is taken only once the header is whole.
        EXPECT_FALSE(std::filesystem::exists("cut"));
    }
    // Cut in the data fork: no error; the blocks of text read before the end of the input was
    // met stay, and a warning counts them.
    Decoder parent(std::string{});
    test::Warnings warnings;
    parent.interface = &warnings;
    test::DribbleBuf input(whole.substr(0, whole.size() / 2));
    Decoder(parent, &input, 0).decode();
    const std::string written = read("cut");
    // Half the text ends inside the 4000-byte data fork. The file keeps a prefix of the data
    // longer than 1000 bytes, and the warning compares its size with the 4000 the header promised.
    EXPECT_GT(written.size(), 1000u);
    EXPECT_EQ(written, data.substr(0, written.size()));
    EXPECT_EQ(warnings.texts, (std::vector<std::string>{"Warning: \"cut\" is incomplete: " +
                                                         std::to_string(written.size()) + " of 4000 bytes"}));
}

TEST_F(BinHexDecoding, RealFilesKeepTheirForksAndFinderInformation)
{
    const std::string fixtures = VELBRIN_FIXTURES;
    // macutils' own banner is not the standard one: the decoder is handed the text.
    decode(read(fixtures + "/mac/sample.hqx"));
    EXPECT_EQ(read("Sample"), read(fixtures + "/mac/Sample"));
    auto companion = appleEntries(read("._Sample"));
    EXPECT_EQ(companion.at(2), read(fixtures + "/mac/Sample.rsrc"));
    EXPECT_EQ(companion.at(9).substr(0, 8), "TEXTttxt");

    // With detect set, the general Decoder has to recognise these files before they are decoded.
    decode(read(fixtures + "/corpus/case-011-binhex-hfsutils-data/notes.hqx"), true);
    companion = appleEntries(read("._Notes"));
    // This file has no resource fork, so entry 2 is empty.
    EXPECT_EQ(companion.at(2), "");
    EXPECT_EQ(companion.at(9).substr(0, 8), "TEXTttxt");

    // The same Macintosh file as the MacBinary case, whose resource fork lies at 128 + 1024.
    decode(read(fixtures + "/corpus/case-012-binhex-hfsutils-rsrc/icon.hqx"), true);
    const std::string macBinary = read(fixtures + "/corpus/case-013-macbinary2-hfsutils/icon.bin");
    companion = appleEntries(read("._Icon File"));
    // The 700-byte resource fork must match the MacBinary file's copy at that offset.
    EXPECT_EQ(companion.at(2), macBinary.substr(128 + 1024, 700));
    EXPECT_EQ(companion.at(9).substr(0, 8), "APPLICON");
    // None of the three real files may raise a checksum warning; capture has gathered warnings
    // across all of them.
    EXPECT_TRUE(capture.warnings.empty());
}

} // namespace
