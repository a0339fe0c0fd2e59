// GZip files: recognition, output names and times, several members, trailer checks, damage.
#include "GZipDecoder.h"
#include "Decoder.h"
#include "GZipstreambuf.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "Vekrewindstreambuf.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

namespace {

// header() writes each optional field only when its flag bit is set.
struct Member {
    std::string data{};
    int flags = 0;
    std::uint32_t time = 0;
    std::string name{};
    std::string comment{};
    std::string extra{};
    int sizeError = 0; // added to the stored size, to damage the trailer
};

// The low size bytes of value, least significant first: 0x0102 with size 2 gives bytes 02 01.
std::string littleEndian(std::uint32_t value, int size)
{
    std::string bytes;
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char>(value >> (8 * i));
    return bytes;
}

std::string header(const Member& m)
{
    // ID bytes 1F 8B, method 8 for deflate, then the flags as given.
    std::string h = {'\x1f', '\x8b', '\x08', static_cast<char>(m.flags)};
    // MTIME in four bytes, then XFL 0 and OS 3, as RFC 1952 lays them out.
    h += littleEndian(m.time, 4) + std::string("\x00\x03", 2);
    // Optional fields follow in RFC 1952's order: extra with its two-byte length, name and comment
    // each ended by a zero byte, then the header CRC.
    if (m.flags & GZip::kExtra)
        h += littleEndian(static_cast<std::uint32_t>(m.extra.size()), 2) + m.extra;
    if (m.flags & GZip::kName)
        h += m.name + '\0';
    if (m.flags & GZip::kComment)
        h += m.comment + '\0';
    // The header CRC is the low 16 bits of the CRC-32 of every header byte written before it.
    if (m.flags & GZip::kHeaderCRC)
        h += littleEndian(crc32(0, reinterpret_cast<const Bytef*>(h.data()), static_cast<uInt>(h.size())), 2);
    return h;
}

std::string gzip(const Member& m)
{
    std::stringbuf deflated;
    {
        // pubsync inside the scope runs the deflater's sync before deflated.str() is read; its
        // output goes between the header built here and the trailer.
        GZipstreambuf deflater(&deflated);
        deflater.sputn(m.data.data(), static_cast<std::streamsize>(m.data.size()));
        deflater.pubsync();
    }
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size()));
    // The trailer: CRC-32 of the uncompressed data, then its length plus sizeError, both in four
    // little-endian bytes.
    return header(m) + deflated.str() + littleEndian(static_cast<std::uint32_t>(crc), 4) +
           littleEndian(static_cast<std::uint32_t>(m.data.size() + m.sizeError), 4);
}

// Asks only the GZip recognizer, through a rewind buffer over the dribbled bytes.
bool isGZip(const std::string& bytes)
{
    test::DribbleBuf input(bytes);
    Vek::rewindstreambuf rewind(&input);
    return GZipDecoder::test(rewind);
}

TEST(GZipDecoderTest, Recognition)
{
    const std::string plain = gzip({"data"});
    // A header with only a header CRC; flipping the low bit of its last byte breaks that CRC.
    std::string wrongCRC = header({"", GZip::kHeaderCRC});
    wrongCRC.back() ^= 1;
    // Cuts: 9 bytes end one short of the 10-byte fixed header; at 13 bytes only 1 of the 3 extra
    // bytes is there; the 17-byte name header cut to 15 loses its zero byte.
    const struct {
        std::string bytes;
        bool gzip;
        const char* why;
    } kCases[] = {
        {plain, true, "a plain member"},
        {gzip({"data", GZip::kHeaderCRC | GZip::kExtra | GZip::kName | GZip::kComment, 1, "n", "c", "xy"}), true,
         "every optional field and a matching header CRC"},
        {wrongCRC, false, "a header CRC that does not match"},
        {gzip({"data", 0x20}), false, "a reserved flag bit"},
        {gzip({"data", 0x80}), false, "the top reserved flag bit"},
        {"\x1f\x8b\x07" + plain.substr(3), false, "a method other than deflate"},
        {plain.substr(0, 5), false, "five bytes"},
        {plain.substr(0, 9), false, "ends inside the fixed header"},
        {header({"", GZip::kExtra, 0, "", "", "abc"}).substr(0, 13), false, "an extra field longer than the input"},
        {header({"", GZip::kName, 0, "no end"}).substr(0, 15), false, "a name without its zero byte"},
        {header({"", GZip::kName, 0, std::string(GZip::kFieldLimit + 1, 'n')}), false, "a name beyond any real one"},
        {"\x1f\x8c" + plain.substr(2), false, "wrong second magic byte"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isGZip(c.bytes), c.gzip);
    }
}

// Records each decoded path and returns it unchanged, and keeps every warning in order.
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

class GZipDecoding : public test::TestDirectory {
protected:
    // Runs format detection on the bytes as the input named inputName; returns what it left unread.
    std::string decode(const std::string& bytes, const std::string& inputName = "input.gz", std::size_t maxStep = 7)
    {
        // A parent carrying the Reports interface and the input name; maxStep goes to
        // test::DribbleBuf.
        Decoder parent(std::string{});
        parent.interface = &reports;
        parent.context.inputName = inputName;
        test::DribbleBuf input(bytes, maxStep);
        Decoder detector(parent, &input, 0);
        detector.decode();
        // What the decoder left in the input is returned, so tests see what it did not read.
        return test::readAll(input);
    }
    // The same through the GZip decoder alone, which stops after its members.
    std::string decodeMembers(const std::string& bytes, const std::string& inputName, std::size_t maxStep = 7)
    {
        Decoder parent(std::string{});
        parent.interface = &reports;
        parent.context.inputName = inputName;
        test::DribbleBuf input(bytes, maxStep);
        // The GZip decoder runs on the input directly, with no detection before it.
        GZipDecoder(parent, &input, 0).decode();
        return test::readAll(input);
    }

    static std::string fixture(const std::string& name) { return read(VELBRIN_FIXTURES "/gzip/" + name); }

    static std::time_t modificationTime(const std::string& path)
    {
        struct stat info {};
        // EXPECT, not ASSERT, since gtest's ASSERT macros only work in functions returning void.
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_mtime;
    }

    Reports reports;
};

TEST_F(GZipDecoding, NamesTheOutputFromTheHeaderOrTheInput)
{
    // taken.txt exists first, so a member named so must be written as taken-1.txt.
    write("taken.txt", "already here");
    // Without a stored name, the input's name loses .gz, and .tgz or .TAZ become .tar; abc, with
    // no such ending, gives Untitled; slashes become dashes; an empty stored name counts as none.
    const struct {
        Member member;
        const char* input;
        const char* written;
    } kCases[] = {
        {{"1", GZip::kName, 0, "report.pdf"}, "x.gz", "report.pdf"},
        {{"2", GZip::kName, 0, "my report 2.txt"}, "x.gz", "my report 2.txt"},
        {{"3"}, "a.txt.gz", "a.txt"},
        {{"4"}, "a.tgz", "a.tar"},
        {{"4b"}, "B.TAZ", "B.tar"},
        {{"5"}, "abc", "Untitled"},
        {{"6", GZip::kName, 0, "../../etc/passwd"}, "x.gz", "..-..-etc-passwd"},
        {{"7", GZip::kName, 0, "taken.txt"}, "x.gz", "taken-1.txt"},
        {{"8", GZip::kExtra | GZip::kName | GZip::kComment | GZip::kHeaderCRC, 0, "all.bin", "a comment", "AB\2\0xy"},
         "x.gz",
         "all.bin"},
        {{"9", GZip::kName, 0, ""}, "empty-name.txt.gz", "empty-name.txt"},
        // Latin-1 as RFC 1952 has it, and UTF-8 as gzip stores today's names.
        {{"10", GZip::kName, 0, "caf\xE9 \xFC" "ber.txt"}, "x.gz", "caf\u00e9 \u00fcber.txt"},
        {{"11", GZip::kName, 0, "caf\u00e9.txt"}, "x.gz", "caf\u00e9.txt"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.written);
        // Cleared per case, so the list must hold this case's file alone.
        reports.files.clear();
        decode(gzip(c.member), c.input);
        EXPECT_EQ(read(c.written), c.member.data);
        EXPECT_EQ(reports.files, std::vector<std::string>{c.written});
    }
    EXPECT_TRUE(reports.warnings.empty());
}

TEST_F(GZipDecoding, TakesItsTimeFromTheHeader)
{
    decode(gzip({"timed", GZip::kName, 1234567890, "timed.txt"}));
    // MTIME 1234567890 becomes the file's modification time in seconds.
    EXPECT_EQ(modificationTime("timed.txt"), 1234567890);
    // MTIME 0 stores no time: the file is as new as its writing.
    const std::time_t before = std::time(nullptr);
    decode(gzip({"untimed", GZip::kName, 0, "untimed.txt"}));
    // One second less allows for the clock turning over between the two readings.
    EXPECT_GE(modificationTime("untimed.txt"), before - 1);
}

TEST_F(GZipDecoding, DecodesEveryMemberIntoOneFileAndLeavesWhatFollows)
{
    // Zero padding after the last member is no member: it stays unread, as gzip leaves it.
    EXPECT_EQ(decodeMembers(fixture("two-members-zeros.gz"), "two.gz"), std::string(1024, '\0'));
    // Both members join into one file, named for two.gz without its .gz.
    EXPECT_EQ(read("two"), "first member\nsecond member\n");

    // Each member keeps its own checks; the first member's name and time stand for the file.
    const std::string big(200000, 'b');
    // Four members: one with a name and time, a 200000-byte one named ignored.txt, an empty one
    // and an unnamed one.
    decode(gzip({"one ", GZip::kName, 1000000000, "joined.txt"}) + gzip({big, GZip::kName, 5, "ignored.txt"}) +
           gzip({"", 0}) + gzip({" three"}));
    EXPECT_EQ(read("joined.txt"), "one " + big + " three");
    EXPECT_EQ(modificationTime("joined.txt"), 1000000000);
    EXPECT_FALSE(std::filesystem::exists("ignored.txt"));
    EXPECT_TRUE(reports.warnings.empty());
}

TEST_F(GZipDecoding, LargeMembersEndWhereverTheWindowsEnd)
{
    // Past 32 KiB ISA-L reads ahead of a member's end; what it took goes back, so that every
    // trailer matches and the next member is found, in windows of 1 to 4096 bytes.
    std::mt19937 random(9);
    // A fixed seed, so the data is the same on every run.
    std::string all;
    std::string bytes;
    for (std::size_t size : {40000u, 70001u, 33000u, 150000u, 99999u}) {
        std::string data(size, '\0');
        for (char& c : data)
            c = static_cast<char>("gzip members "[random() % 13] + (random() % 50 == 0));
        all += data;
        bytes += gzip({data});
    }
    // Windows of 4096 bytes, 65536 bytes, and the whole input in one step.
    for (const std::size_t maxStep : {std::size_t{4096}, std::size_t{65536}, bytes.size()}) {
        SCOPED_TRACE(maxStep);
        EXPECT_EQ(decode(bytes + "after", "large.gz", maxStep), "") << "trailing bytes are read and ignored";
        EXPECT_EQ(read("large"), all);
        std::filesystem::remove("large");
    }
    // One trailing-data warning per window size, three in all, each naming the input.
    EXPECT_EQ(reports.warnings, std::vector<std::string>(3, Vek::formatText("trailingdatawarning", {"large.gz"})));
}

TEST_F(GZipDecoding, ATrailerThatDoesNotMatchIsAWarningAndTheFileStays)
{
    // The fixture's checks fail, yet the file is kept with its data and its header time.
    decode(fixture("crc-damaged.gz"));
    EXPECT_EQ(read("checked.txt"), "checked data\n");
    EXPECT_EQ(modificationTime("checked.txt"), 1433664550);
    // sizeError 1 stores 6 for the 5 bytes of "sized"; the member after it still joins the file.
    decode(gzip({"sized", GZip::kName, 0, "sized.txt", "", "", 1}) + gzip({" fine"}));
    EXPECT_EQ(read("sized.txt"), "sized fine");
    EXPECT_EQ(reports.warnings, (std::vector<std::string>{Vek::formatText("gziptrailerwarning", {"checked.txt"}),
                                                          Vek::formatText("gziptrailerwarning", {"sized.txt"})}));
    EXPECT_EQ(reports.warnings[0],
              "Warning: the CRC-32 or the length of \"checked.txt\" does not match its GZip trailer: the file may "
              "be damaged");
}

TEST_F(GZipDecoding, DamageIsAnErrorAndKeepsWhatWasWritten)
{
    try {
        decode(fixture("corrupt.gz"), "corrupt.gz");
        FAIL() << "no error";
    } catch (const GZipError& error) {
        // The text carries the inflater's message in quotes, the throwing line and
        // GZipstreambuf.cpp.
        EXPECT_EQ(std::string(error.what()), "Error at [line " + std::to_string(error.line()) +
                                                 ", GZipstreambuf.cpp]: GZip error: \"invalid block type\"");
    }
    // Damaged before its first byte: no empty file passes for the content.
    EXPECT_FALSE(std::filesystem::exists("corrupt"));

    // The trailer is the last 8 bytes, so the cuts fall 5 bytes into it, just before it, and
    // halfway through the data.
    const std::string whole = gzip({std::string(3000, 'c'), GZip::kName, 0, "cut.txt"});
    const struct {
        std::size_t keep;
        const char* why;
    } kCuts[] = {
        {whole.size() - 3, "inside the trailer"},
        {whole.size() - 8, "before the trailer"},
        {whole.size() / 2, "inside the deflate data"},
    };
    // A download cut short is no error: the file keeps what came, and a warning says so.
    const std::string incomplete = "Warning: \"cut.txt\" is incomplete: the input ends before the end of its data";
    for (const auto& c : kCuts) {
        SCOPED_TRACE(c.why);
        // Cleared per cut, so each run must give exactly the one warning.
        reports.warnings.clear();
        EXPECT_NO_THROW(decode(whole.substr(0, c.keep)));
        EXPECT_TRUE(std::filesystem::exists("cut.txt"));
        EXPECT_EQ(reports.warnings, std::vector<std::string>{incomplete});
        std::filesystem::remove("cut.txt");
    }
    // A second member cut inside its header is no end of the file either: it is cut short.
    reports.warnings.clear();
    // The second member keeps 6 of its 10 fixed header bytes, fewer than recognition alone would
    // accept.
    EXPECT_NO_THROW(decode(gzip({"a", GZip::kName, 0, "cut.txt"}) + gzip({"b"}).substr(0, 6)));
    EXPECT_EQ(reports.warnings, std::vector<std::string>{incomplete});
}

} // namespace
