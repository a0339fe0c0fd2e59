// Compressed files (GZip, XZ, Zstandard, bzip2): recognition, a compressed TAR archive's
// members, single files and several streams, names, damage, and what follows the last stream.
#include "CompressedDecoder.h"
#include "BZip2Decoder.h"
#include "Decoder.h"
#include "GZipDecoder.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "Vekrewindstreambuf.h"
#include "XZDecoder.h"
#include "ZstdDecoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <vector>
#include <zstd.h>

namespace fs = std::filesystem;

namespace {

// Reads a fixture whole; a file that cannot be opened yields an empty string rather than an error.
std::string fixture(const std::string& name)
{
    std::ifstream in(VELBRIN_FIXTURES "/compressed/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string numbers()
{
    std::string text;
    for (int i = 1; i <= 2000; ++i)
        text += std::to_string(i) + "\n";
    return text;
}

const std::string kSingle = "a single compressed file\n";
const std::string kSecond = "second stream\n";

TEST(CompressedDecoderTest, EachFormatKnowsItsOwnStreams)
{
    // All four format tests run in turn on one rewindable stream fed three bytes at a time, and
    // their names are concatenated. A row passes only if exactly the expected name appears. So
    // each test must read from the beginning, whatever the one before consumed, and must refuse
    // the other formats' data.
    const auto accepted = [](const std::string& bytes) {
        test::DribbleBuf input(bytes, 3);
        Vek::rewindstreambuf rewind(&input);
        std::string which;
        if (GZipDecoder::test(rewind))
            which += "gz";
        if (XZDecoder::test(rewind))
            which += "xz";
        if (ZstdDecoder::test(rewind))
            which += "zst";
        if (BZip2Decoder::test(rewind))
            which += "bz2";
        return which;
    };
    std::string badFlags = fixture("single.txt.xz");
    badFlags[7] = '\x10';
    std::string reserved = fixture("single.txt.zst");
    reserved[4] = static_cast<char>(reserved[4] | 0x08);
    // Each row gives the bytes, the one format that must accept them (empty when all four must
    // refuse) and how they were made; a skippable frame placed before real Zstandard data must
    // still be recognised as Zstandard.
    const struct {
        std::string bytes;
        const char* format;
        const char* why;
    } kCases[] = {
        {fixture("bundle.tar.gz"), "gz", "tar -czf"},
        {fixture("bundle.tar.xz"), "xz", "tar -cJf"},
        {fixture("bundle.tar.zst"), "zst", "tar --zstd -cf"},
        {fixture("bundle.tar.bz2"), "bz2", "tar -cjf"},
        {fixture("numbers.txt.bz2"), "bz2", "lbzip2"},
        {std::string("\x50\x2a\x4d\x18\x00\x00\x00\x00", 8) + fixture("single.txt.zst"), "zst", "a skippable frame"},
        {fixture("single.txt.xz").substr(0, 11), "", "an XZ header cut short"},
        {badFlags, "", "XZ flags with a reserved bit (the header CRC fails too)"},
        {reserved, "", "a Zstandard frame header with its reserved bit"},
        {"BZh9" + std::string(10, 'x'), "", "bzip2 magic without a block"},
        {"BZh0\x31\x41\x59\x26\x53\x59", "", "a block size of 0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(accepted(c.bytes), c.format);
    }
}

// Returns each reported path unchanged, so the names written equal the names reported, and keeps
// every warning in order.
class Reports : public Coder::Interface {
public:
    std::string fileDecoded(const std::string& path, const std::string&, bool) override
    {
        files.push_back(path);
        return path;
    }
    void warning(const std::string& text) override { warnings.push_back(text); }
    std::vector<std::string> files;
    std::vector<std::string> warnings;
};

class Compressed : public test::TestDirectory {
protected:
    // Runs format detection on the bytes as the input named inputName; returns what it left unread.
    std::string decode(const std::string& bytes, const std::string& inputName, std::size_t maxStep = 7)
    {
        // The parent carries no input, only the interface and the input name from which output
        // names are derived; the child detector reads the bytes in windows of at most maxStep.
        Decoder parent(std::string{});
        parent.interface = &reports;
        parent.context.inputName = inputName;
        test::DribbleBuf input(bytes, maxStep);
        Decoder detector(parent, &input, 0);
        detector.decode();
        // Whatever the detector did not consume is read back, so an empty result means all input
        // was taken.
        return test::readAll(input);
    }

    // Returns the InternalError's message and stores its key; any other exception passes through,
    // and "no error" comes back when decoding succeeded.
    std::string errorText(const std::string& bytes, const std::string& inputName, std::string* key = nullptr)
    {
        try {
            decode(bytes, inputName);
        } catch (const Vek::InternalError& error) {
            if (key)
                *key = error.key();
            return error.what();
        }
        return "no error";
    }

    // Directories get a trailing slash so the set tells a folder from a file of the same name.
    static std::set<std::string> tree()
    {
        std::set<std::string> paths;
        for (const auto& entry : fs::recursive_directory_iterator("."))
            paths.insert(entry.path().lexically_relative(".").string() + (entry.is_directory() ? "/" : ""));
        return paths;
    }

    Reports reports;
};

TEST_F(Compressed, ACompressedTarGivesItsMembers)
{
    // Each archive is unpacked in its own subdirectory so tree() sees only its output.
    for (const char* name : {"bundle.tar.xz", "bundle.tar.zst", "bundle.tar.bz2"}) {
        SCOPED_TRACE(name);
        fs::create_directory(name + std::string(".out"));
        fs::current_path(name + std::string(".out"));
        reports.files.clear();
        // A 5-byte step splits every header across windows and a 1 MiB step hands over the whole
        // input at once; the second pass writes the same members over the first, and the tree must
        // stay unchanged.
        for (const std::size_t step : {std::size_t{5}, std::size_t{1} << 20}) {
            decode(fixture(name), name, step);
            EXPECT_EQ(tree(), (std::set<std::string>{"bundle/", "bundle/a.txt", "bundle/docs/", "bundle/docs/numbers.txt"}))
                << "the members, no intermediate .tar file";
            EXPECT_EQ(read("bundle/a.txt"), "first file\n");
            EXPECT_EQ(read("bundle/docs/numbers.txt"), numbers());
            struct stat info {};
            ASSERT_EQ(::stat("bundle/docs", &info), 0);
            // The directory's modification time comes from the archive, so it must be set after
            // the member inside is written, which would otherwise change it.
            EXPECT_EQ(info.st_mtime, 1614834367);
        }
        // Both passes report, hence each member twice.
        EXPECT_EQ(reports.files, (std::vector<std::string>{"bundle/a.txt", "bundle/docs/numbers.txt", "bundle/a.txt",
                                                            "bundle/docs/numbers.txt"}));
        fs::current_path("..");
    }
    EXPECT_TRUE(reports.warnings.empty());

    // GZip writes what it inflates as one file, an archive too: the name less ".gz".
    decode(fixture("bundle.tar.gz"), "bundle.tar.gz");
    // back() because the reports of the loop above are still in the list.
    EXPECT_EQ(reports.files.back(), "bundle.tar");
    EXPECT_EQ(tree().count("bundle.tar"), 1u);
    // The loop unpacked into the .out subdirectories, so no bundle/ folder may appear here.
    EXPECT_EQ(tree().count("bundle/"), 0u);
}

TEST_F(Compressed, SingleFilesAndSeveralStreams)
{
    const std::string tarLike = "not a tar, whatever the name says\n";
    // The written name comes from the input name with its last suffix removed. single.txt.xz gives
    // single.txt, skip.tzst gives skip, padded.XZ gives padded whatever its case, and
    // no-suffix.data gives no-suffix. A name already taken gets a counter, so plain becomes
    // plain-1.
    const struct {
        std::string bytes;
        const char* input;
        const char* written;
        std::string content;
    } kCases[] = {
        {fixture("single.txt.xz"), "single.txt.xz", "single.txt", kSingle},
        {fixture("single.txt.zst"), "single.txt.zst", "single.txt", kSingle},
        {fixture("single.txt.bz2"), "single.txt.bz2", "single.txt", kSingle},
        {fixture("two.txt.xz"), "two.txt.xz", "two.txt", kSingle + kSecond},
        {fixture("two.txt.zst"), "two.txt.zst", "two.txt", kSingle + kSecond},
        {fixture("two.txt.bz2"), "two.txt.bz2", "two.txt", kSingle + kSecond},
        {fixture("numbers.txt.bz2"), "numbers.txt.bz2", "numbers.txt", numbers()},
        // Padding between streams, as tape tools and xz's own stream padding leave it.
        {fixture("single.txt.xz") + std::string(8, '\0') + fixture("single.txt.xz"), "padded.XZ", "padded",
         kSingle + kSingle},
        {fixture("single.txt.zst") + std::string("\x50\x2a\x4d\x18\x03\x00\x00\x00" "abc", 11) +
             fixture("single.txt.zst"),
         "skip.tzst", "skip", kSingle + kSingle},
        {fixture("single.txt.bz2"), "no-suffix.data", "no-suffix", kSingle},
        {fixture("single.txt.bz2"), "plain", "plain-1", kSingle},
    };
    // Occupies the name the last row would get, forcing the counter.
    write("plain", "taken");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        reports.files.clear();
        // Padding and skippable frames between streams are consumed too, leaving nothing for
        // detection.
        EXPECT_EQ(decode(c.bytes, c.input), "");
        EXPECT_EQ(reports.files, std::vector<std::string>{c.written});
        EXPECT_EQ(read(c.written), c.content);
        // Several rows write the same name; removing it keeps one row's output from being read by
        // the next.
        fs::remove(c.written);
    }
    EXPECT_TRUE(reports.warnings.empty());
}

TEST_F(Compressed, DamageIsAnErrorAndAFailedCheckAWarning)
{
    // XZ and bzip2 tell a failed check from damaged data no better than xz -d and bzip2 -d: both
    // keep what came before with a warning, and the rest of the input is passed over.
    std::string xzCheck = fixture("single.txt.xz");
    xzCheck[0x3A] = static_cast<char>(xzCheck[0x3A] ^ 0xFF); // in the block's CRC64
    std::string bz2Check = fixture("single.txt.bz2");
    bz2Check[11] = static_cast<char>(bz2Check[11] ^ 0xFF); // in the block's CRC
    // In the whole rows the damaged stream is followed by an intact copy, yet the file holds one
    // kSingle, not two: decoding stops at the damage instead of going on to the next stream.
    const struct {
        std::string bytes;
        const char* input;
        const char* written;
        const char* format;
        const char* damage;
        bool whole; // only the check was damaged
    } kDamaged[] = {
        {xzCheck + fixture("single.txt.xz"), "xz-check.txt.xz", "xz-check.txt", "XZ", "Compressed data is corrupt", true},
        {bz2Check + fixture("single.txt.bz2"), "bz2-check.txt.bz2", "bz2-check.txt", "bzip2", "data integrity (CRC) error in data", true},
        {fixture("corrupt.txt.xz"), "corrupt.txt.xz", "corrupt.txt", "XZ", "Compressed data is corrupt", false},
        {fixture("corrupt.txt.bz2"), "corrupt.txt.bz2", "corrupt.txt", "bzip2", "data integrity (CRC) error in data", false},
    };
    for (const auto& c : kDamaged) {
        SCOPED_TRACE(c.input);
        reports.files.clear();
        reports.warnings.clear();
        EXPECT_EQ(decode(c.bytes, c.input), "");
        EXPECT_EQ(reports.files, std::vector<std::string>{c.written});
        if (c.whole)
            EXPECT_EQ(read(c.written), kSingle);
        else
            EXPECT_NE(read(c.written), kSingle);
        // The one warning is the catalogue's damagedwarning filled with the format name, the
        // written name and the library's message.
        EXPECT_EQ(reports.warnings, std::vector<std::string>{Vek::formatText("damagedwarning", {c.format, c.written, c.damage})});
        fs::remove(c.written);
    }
    // After the loop, the list holds the last row's warning, which pins the rendered catalogue
    // text.
    EXPECT_EQ(reports.warnings[0], "Warning: the bzip2 data of \"corrupt.txt\" is damaged (\"data integrity (CRC) error in "
                                   "data\"): what came before the damage is kept");
    reports.warnings.clear();

    // An archive cut by the damage fails with the damage as its cause.
    std::string key;
    std::string tarXZ = fixture("bundle.tar.xz");
    // Flipping a byte in the middle of the archive damages a member's data, reported under the key
    // xzerror with the library's text.
    tarXZ[tarXZ.size() / 2] = static_cast<char>(tarXZ[tarXZ.size() / 2] ^ 0xFF);
    EXPECT_NE(errorText(tarXZ, "bundle.tar.xz", &key).find("XZ error: \"Compressed data is corrupt\""), std::string::npos);
    EXPECT_EQ(key, "xzerror");
    // The member the damage cut short is kept and said incomplete first.
    ASSERT_EQ(reports.warnings.size(), 1u);
    EXPECT_NE(reports.warnings[0].find("is incomplete: the archive"), std::string::npos) << reports.warnings[0];
    reports.warnings.clear();

    // A block type that does not exist (3, reserved) in the first block header.
    std::string frame = fixture("single.txt.zst");
    frame[6] = static_cast<char>(frame[6] | 0x06);
    // Unlike the XZ and bzip2 damage above, this ends in an error even for a single file, and with
    // no warning.
    EXPECT_NE(errorText(frame, "frame.zst", &key).find("Zstandard error: \"Data corruption detected\""), std::string::npos);
    EXPECT_EQ(key, "zstderror");
    EXPECT_TRUE(reports.warnings.empty());

    // Streams cut short, in their header, their data or just before their end: a file keeps what
    // came, with a warning; an archive cut inside a member is an error.
    for (const char* name : {"single.txt.xz", "single.txt.zst", "single.txt.bz2", "bundle.tar.xz", "bundle.tar.zst",
                             "bundle.tar.bz2"}) {
        const std::string whole = fixture(name);
        // Three cut points: 14 bytes, about half, and one byte short of the end.
        for (const std::size_t keep : {std::size_t{14}, whole.size() / 2, whole.size() - 1}) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(keep));
            key.clear();
            reports.warnings.clear();
            errorText(whole.substr(0, keep), name, &key);
            const bool warned = reports.warnings.size() == 1 && reports.warnings[0].find("is incomplete") != std::string::npos;
            // Each cut must end in a premature-end or truncated-header error, or else in no error
            // and exactly one incomplete-file warning; only the key is used, not errorText's
            // return.
            EXPECT_TRUE(key == "prematureeoferror" || key == "truncatedTARheadererror" || (key.empty() && warned))
                << key;
        }
    }
    reports.warnings.clear();

    // Zstandard's content checksum: every byte came, so the file stays, with a warning; the frame
    // after it still decodes.
    EXPECT_EQ(decode(fixture("checksum.txt.zst") + fixture("single.txt.zst"), "checksum.txt.zst"), "");
    EXPECT_EQ(read("checksum.txt"), kSingle + kSingle);
    EXPECT_EQ(reports.warnings,
              std::vector<std::string>{Vek::formatText("integritywarning", {"Zstandard", "checksum.txt"})});
    EXPECT_EQ(reports.warnings[0],
              "Warning: the Zstandard check of \"checksum.txt\" does not match: the data may be damaged");
}

TEST_F(Compressed, AFileOfManyWindowsComesOutWholeOrAsFarAsItCame)
{
    std::string payload;
    // The multiplication wraps modulo 2^32, and every seventh number, starting with the first,
    // ends a line; the loop stops once the text reaches 1,600,000 bytes.
    for (std::uint32_t i = 0; payload.size() < 1600000; ++i)
        payload += std::to_string(i * 2654435761u) + (i % 7 ? " " : "\n");
    // ZSTD_compressBound is the largest size the frame can take; the buffer is then cut to the
    // size ZSTD_compress returns.
    std::string frame(ZSTD_compressBound(payload.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), payload.data(), payload.size(), 3));
    // Windows of 70,000 bytes split the frame over many refills, and the output must still equal
    // the payload exactly.
    EXPECT_EQ(decode(frame, "large.txt.zst", 70000), "");
    EXPECT_EQ(read("large.txt"), payload);
    EXPECT_TRUE(reports.warnings.empty());

    // Dropping the last 1000 bytes of the frame still leaves a file over 1,000,000 bytes that is a
    // prefix of the payload, with one warning.
    EXPECT_EQ(decode(frame.substr(0, frame.size() - 1000), "cut.txt.zst", 70000), "");
    const std::string cut = read("cut.txt");
    EXPECT_GT(cut.size(), 1000000u);
    EXPECT_EQ(cut, payload.substr(0, cut.size()));
    EXPECT_EQ(reports.warnings.size(), 1u);
}

TEST_F(Compressed, TrailingBytesAreIgnoredWithAWarning)
{
    for (const char* name : {"single.txt.xz", "single.txt.zst", "single.txt.bz2", "bundle.tar.xz"}) {
        SCOPED_TRACE(name);
        reports.warnings.clear();
        // The trailing text is consumed, with a warning naming the input, rather than left for
        // another decoder to try.
        EXPECT_EQ(decode(fixture(name) + "trailing garbage\n", name), "") << "read, not left for detection";
        EXPECT_EQ(reports.warnings, std::vector<std::string>{Vek::formatText("trailingdatawarning", {name})});
    }
    // The last iteration's warning pins the rendered text.
    EXPECT_EQ(reports.warnings[0], "Warning: \"bundle.tar.xz\": trailing data ignored");
    // Outputs of earlier iterations are still in the directory.
    EXPECT_EQ(read("single.txt"), kSingle);
    EXPECT_EQ(read("bundle/a.txt"), "first file\n");
}

} // namespace
