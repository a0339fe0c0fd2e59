// TAR and USTAR archives: recognition, members and their times, end blocks, extended headers,
// and paths and links that must stay inside the output directory.
#include "TARDecoder.h"
#include "Decoder.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "USTARDecoder.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "Vekrewindstreambuf.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t k2010 = 1262304000; // 2010-01-01 00:00:00 UTC
// The POSIX magic "ustar" with its NUL, then the version "00": the 8 bytes written at offset 257.
const std::string kUstar = std::string("ustar") + '\0' + "00";

// One member as the tests write it; fields left empty get the usual values.
struct Entry {
    // Tests fill these fields in this order by brace initialisation, e.g. {"c.txt", '0', "gamma",
    // "", k2010, "", kUstar, octal(5000, 12)}, so reordering them changes every such call.
    std::string name{};
    // The tar type flag: '0' a file, '1' a hard link, '2' a symbolic link, '5' a folder, 'x' and
    // 'g' pax headers, 'L' and 'K' long names.
    char type = '0';
    std::string data{};
    std::string link{};
    std::int64_t time = k2010;
    std::string prefix{};
    std::string magic = kUstar;
    // When this is empty, headerBlock writes octal(data.size(), 12) instead.
    std::string size{}; // the raw size field, when it must lie
};

// Writes width-1 zero-padded octal digits, then a NUL. For example, octal(0644, 8) gives "0000644"
// plus NUL, and octal(5, 12) gives ten zeros, "5" and NUL. The value must fit in width-1 digits.
std::string octal(std::uint64_t value, std::size_t width)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    return std::string(text, width - 1) + '\0';
}

// Overwrites in place; offset plus the field's size must stay within the block, so its length does
// not change.
void put(std::string& block, std::size_t offset, const std::string& field)
{
    block.replace(offset, field.size(), field);
}

// Lays out a 512-byte ustar header: name 0, mode 100, uid 108, gid 116, size 124, mtime 136,
// checksum 148, type 156, link name 157, magic 257, prefix 345. The checksum is filled in last
// because it covers every other byte.
std::string headerBlock(const Entry& e)
{
    std::string block(512, '\0');
    // Names over 100 bytes are cut here; longer paths need a prefix, an 'L' member or a pax
    // record.
    put(block, 0, e.name.substr(0, 100));
    put(block, 100, octal(0644, 8));
    put(block, 108, octal(0, 8));
    put(block, 116, octal(0, 8));
    put(block, 124, e.size.empty() ? octal(e.data.size(), 12) : e.size);
    put(block, 136, octal(static_cast<std::uint64_t>(e.time), 12));
    block[156] = e.type;
    put(block, 157, e.link.substr(0, 100));
    put(block, 257, e.magic);
    put(block, 345, e.prefix.substr(0, 155));
    // The checksum is summed with its own field as 8 spaces, as the format requires.
    put(block, 148, std::string(8, ' '));
    unsigned sum = 0;
    for (char c : block)
        sum += static_cast<unsigned char>(c);
    // Six digits, a NUL, then a space fill the 8-byte field.
    put(block, 148, octal(sum, 7) + ' ');
    return block;
}

std::string member(const Entry& e)
{
    std::string data = e.data;
    // Pads the data to whole blocks: 5 bytes become 512, 513 become 1024, and 0 stays 0.
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return headerBlock(e) + data;
}

// Two zero blocks, the end of a tar archive.
const std::string kEnd(1024, '\0');

// A pax record: its length counts itself.
std::string record(const std::string& key, const std::string& value)
{
    const std::string body = " " + key + "=" + value + "\n";
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length)
        ++length;
    return std::to_string(length) + body;
}

// Records each decoded path and content type in order and returns the path unchanged; it also
// collects warnings.
class Reports : public Coder::Interface {
public:
    std::string fileDecoded(const std::string& path, const std::string& contentType, bool) override
    {
        files.push_back(path);
        types.push_back(contentType);
        return path;
    }
    void warning(const std::string& text) override { warnings.push_back(text); }
    std::vector<std::string> files;
    std::vector<std::string> types;
    std::vector<std::string> warnings;
};

struct Recognised {
    bool ustar;
    bool tar;
    bool operator==(const Recognised&) const = default;
};

// Both detectors read from one Vek::rewindstreambuf over the same bytes, USTARDecoder first.
Recognised recognise(const std::string& bytes)
{
    test::DribbleBuf input(bytes);
    Vek::rewindstreambuf rewind(&input);
    const bool ustar = USTARDecoder::test(rewind);
    return {ustar, TARDecoder::test(rewind)};
}

TEST(TARDecoderTest, Recognition)
{
    // A name with bytes above 127, checksummed as signed bytes as some old tars did.
    std::string signedSum = headerBlock({"caf\xe9\xe9\xe9.txt"});
    int sum = 0;
    for (std::size_t i = 0; i < 512; ++i)
        sum += i >= 148 && i < 156 ? ' ' : static_cast<signed char>(signedSum[i]);
    put(signedSum, 148, octal(static_cast<std::uint64_t>(sum), 7) + ' ');
    std::string wrongSum = headerBlock({"a.txt"});
    // The name changes after the checksum was written, so only the checksum is wrong; the magic
    // stays.
    wrongSum[0] = 'b';
    // A damaged first header of version 7 carries no magic: the next good header tells.
    std::string v7WrongSum = headerBlock({"a.txt", '0', "", "", k2010, "", std::string(8, '\0')});
    v7WrongSum[0] = 'b';
    const std::string v7Next = headerBlock({"b.txt", '0', "", "", k2010, "", std::string(8, '\0')});
    // Binary data whose signed sum is 0 and whose checksum field holds no number: about one
    // random file in four thousand, taken for an archive before.
    std::string noNumber(512, '\0');
    noNumber[0] = noNumber[1] = '\x80';
    put(noNumber, 148, std::string("\x0e\xf9\xf3\xba\r\x18\xd2\xaa", 8));
    std::string trailingGarbage = headerBlock({"a.txt"});
    // Byte 154 holds the NUL after the six digits. The field counts as spaces in the sum, so the
    // checksum still matches.
    put(trailingGarbage, 154, "x");

    // The damaged version 7 rows show how far detection looks ahead. A good header one block later
    // counts, one 63 blocks later does not, and the first block must itself be a damaged header
    // rather than arbitrary text.
    const struct {
        std::string bytes;
        Recognised recognised;
        const char* why;
    } kCases[] = {
        {headerBlock({"a.txt"}), {true, true}, "POSIX ustar"},
        {headerBlock({"a.txt", '0', "", "", k2010, "", std::string("ustar  \0", 8)}), {false, true}, "GNU's magic"},
        {headerBlock({"a.txt", '0', "", "", k2010, "", std::string(8, '\0')}), {false, true}, "version 7"},
        {signedSum, {true, true}, "a checksum of signed bytes"},
        {wrongSum, {true, true}, "a damaged header that keeps its magic"},
        {v7WrongSum, {false, false}, "a damaged header and nothing after it"},
        {v7WrongSum + std::string(512, 'x') + v7Next, {false, true}, "a damaged header, then a good one"},
        {v7WrongSum + std::string(63 * 512, 'x') + v7Next, {false, false}, "the next good header too far"},
        {std::string(512, 'x') + v7Next, {false, false}, "a good header after a block that is none"},
        {v7WrongSum + std::string(512, 'x') + headerBlock({"b.txt"}), {true, true}, "then a good ustar header"},
        {noNumber, {false, false}, "no number in the checksum field"},
        {trailingGarbage, {true, true}, "a checksum followed by other characters, the magic intact"},
        {headerBlock({"a.txt"}).substr(0, 511), {false, false}, "one byte short of a block"},
        {std::string(512, '\0'), {false, false}, "an end block"},
        {std::string(512, 'a'), {false, false}, "text"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(recognise(c.bytes), c.recognised);
    }
}

class TAR : public test::TestDirectory {
protected:
    // Runs format detection on the archive; the files land in the current directory.
    void decode(const std::string& bytes)
    {
        Decoder parent(std::string{});
        parent.interface = &reports;
        // The archive comes through test::DribbleBuf built with 600 as its second argument.
        test::DribbleBuf input(bytes, 600);
        Decoder detector(parent, &input, 0);
        detector.decode();
    }

    // Gives the key of a Vek::InternalError, or "no error". Any other exception leaves the test.
    std::string errorKey(const std::string& bytes)
    {
        try {
            decode(bytes);
        } catch (const Vek::InternalError& error) {
            return error.key();
        }
        return "no error";
    }

    static std::string fixture(const std::string& name) { return read(VELBRIN_FIXTURES "/tar/" + name); }

    // lstat reads a symbolic link's own time, not its target's, which the link test relies on.
    static std::int64_t modificationTime(const std::string& path)
    {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mtime;
    }

    // Every path below the current directory, with "/" after directories and " -> target" after links.
    static std::set<std::string> tree()
    {
        std::set<std::string> paths;
        for (const auto& entry : fs::recursive_directory_iterator(".")) {
            std::string path = entry.path().lexically_relative(".").string();
            if (entry.is_symlink())
                path += " -> " + fs::read_symlink(entry.path()).string();
            else if (entry.is_directory())
                path += "/";
            paths.insert(path);
        }
        return paths;
    }

    // Shared by every decode call in a test; cases that compare per-case lists clear it first.
    Reports reports;
};

TEST_F(TAR, ExtractsTheArchivesOfTodaysTools)
{
    // f is 5+60+1+74 = 140 bytes, too long for the 100-byte name field, so each fixture needs its
    // own way to store it. With a ustar prefix, "long/" plus the 60 d's (65 bytes) fits in 155,
    // and the 74-byte leaf fits in 100.
    const std::string d(60, 'd');
    const std::string f = "long/" + d + "/" + std::string(70, 'f') + ".txt";
    // In tree()'s form; the target drops "long/", so it is relative to the link's own folder.
    const std::string link = "long/link-with-a-long-target -> " + f.substr(5);
    const struct {
        const char* fixture;
        std::set<std::string> tree;
        std::string file;
        const char* content;
        std::int64_t fileTime;
        std::int64_t topTime; // of the top directory; 0 when the archive does not hold it
    } kCases[] = {
        {"v7.tar", {"old/", "old/a.txt", "old/sub/", "old/sub/b.bin"}, "old/a.txt", "v7 file\n", 981173106, 1015218367},
        {"gnu-long.tar", {"long/", "long/" + d + "/", f, link}, f, "long name\n", 1049522828, 1049522828},
        {"pax-long.tar", {"long/", "long/" + d + "/", f, link}, f, "long name\n", 1049522828, 1049522828},
        {"ustar-prefix.tar", {"long/", "long/" + d + "/", f}, f, "long name\n", 1049522828, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.fixture);
        // Each fixture gets a folder of its own, which is why the check after the loop reads
        // "v7.tar/old/sub/b.bin".
        fs::create_directory(c.fixture);
        fs::current_path(c.fixture);
        decode(fixture(c.fixture));
        EXPECT_EQ(tree(), c.tree);
        EXPECT_EQ(read(c.file), c.content);
        EXPECT_EQ(modificationTime(c.file), c.fileTime);
        if (c.topTime) {
            EXPECT_EQ(modificationTime(c.file.substr(0, c.file.find('/'))), c.topTime);
        }
        fs::current_path("..");
    }
    // 513 bytes, one past a block, with a pattern that repeats every 251 bytes, so data crossing a
    // block boundary shows up wrong if misplaced.
    std::string b;
    for (int i = 0; i < 513; ++i)
        b += static_cast<char>(i % 251);
    EXPECT_EQ(read("v7.tar/old/sub/b.bin"), b);
    EXPECT_TRUE(reports.warnings.empty());
}

TEST_F(TAR, EndBlocksAndTruncation)
{
    // 1024 bytes: one header block and one padded data block holding "alpha".
    const std::string file = member({"a.txt", '0', "alpha"});
    const std::string full(512, 'x');
    const struct {
        std::string bytes;
        const char* error;
        const char* why;
    } kCases[] = {
        {file, "no error", "no end blocks, as GNU tar and bsdtar accept"},
        {file.substr(0, 1000), "truncatedTARheadererror", "data complete, padding cut short"},
        {file + member({"PaxHeaders/b", 'x', record("path", "b.txt")}), "truncatedTARheadererror",
         "an extended header without its member"},
        {file + member({"././@LongLink", 'L', "long/b.txt"}), "truncatedTARheadererror",
         "a long name without its member"},
        {file + kEnd.substr(0, 512) + full, "expectedendTARheadererror", "one end block, then a full block"},
        {file + kEnd.substr(0, 512) + "x", "expectedendTARheadererror", "one end block, then a stray byte"},
        {file + kEnd.substr(0, 512), "no error", "the input ends after one end block"},
        {file + kEnd + full + full + "tail", "no error", "two end blocks, then the rest of the record"},
        {file + headerBlock({"b.txt"}).substr(0, 300), "truncatedTARheadererror", "a header cut short"},
        // Data cut short: the member is kept and said incomplete, and the archive ends with it.
        {member({"c.txt", '0', "gamma", "", k2010, "", kUstar, octal(5000, 12)}) + kEnd, "no error",
         "a size beyond the data"},
        {member({"d.txt", '0', "delta", "", k2010, "", kUstar, "\x80" + std::string(10, '\xff') + "\xff"}) + kEnd,
         "no error", "a base-256 size near 2^88"},
        {member({"e.txt", '0', "epsilon", "", k2010, "", kUstar, std::string(12, '\xff')}) + kEnd, "no error",
         "a negative base-256 size"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(errorKey(c.bytes), c.error);
        // Every case starts with the same member, so a.txt is rewritten and read again each time.
        EXPECT_EQ(read("a.txt"), "alpha");
    }
    // A member whose data is cut short keeps what there was.
    EXPECT_EQ(read("c.txt"), "gamma" + std::string(507, '\0') + kEnd);
    EXPECT_NE(std::find(reports.warnings.begin(), reports.warnings.end(),
                        Vek::formatText("tarincompletewarning", {"c.txt", "", "1536", "5000"})),
              reports.warnings.end());
    // The size is far past the input, so only the start of the file is checked.
    EXPECT_EQ(read("d.txt").substr(0, 5), "delta");
    // The links of an archive that ends in an error are made all the same.
    EXPECT_EQ(errorKey(member({"l1", '2', "", "a.txt"}) + headerBlock({"b.txt"}).substr(0, 300)),
              "truncatedTARheadererror");
    EXPECT_EQ(errorKey(member({"l2", '2', "", "a.txt"}) + kEnd.substr(0, 512) + full), "expectedendTARheadererror");
    EXPECT_EQ(fs::read_symlink("l1"), "a.txt");
    EXPECT_EQ(fs::read_symlink("l2"), "a.txt");
    // GNU tar's own archive cut right after its last member's padding.
    EXPECT_EQ(errorKey(fixture("cut-after-member.tar")), "no error");
    EXPECT_EQ(read("after.txt"), "after the holes\n");
}

// A base-256 field is the byte 0x80 followed by the value in big-endian order; the 8 here matches
// the 8 bytes of "eight b.". 512 bytes of data fill one block and 513 need two.
TEST_F(TAR, SizesPaddingAndNumberForms)
{
    const std::string b512(512, '5');
    const std::string b513 = std::string(512, '3') + "!";
    decode(member({"exact512.bin", '0', b512}) + member({"odd513.bin", '0', b513}) + member({"empty.txt"}) +
           member({"base256.txt", '0', "eight b.", "", k2010, "", kUstar,
                   std::string("\x80", 1) + std::string(10, '\0') + "\x08"}) +
           member({"after.txt", '0', "after"}) + kEnd);
    EXPECT_EQ(read("exact512.bin"), b512);
    EXPECT_EQ(read("odd513.bin"), b513);
    EXPECT_TRUE(fs::exists("empty.txt"));
    EXPECT_EQ(fs::file_size("empty.txt"), 0u);
    EXPECT_EQ(read("base256.txt"), "eight b.");
    EXPECT_EQ(read("after.txt"), "after");
    EXPECT_EQ(reports.files,
              (std::vector<std::string>{"exact512.bin", "odd513.bin", "empty.txt", "base256.txt", "after.txt"}));
}

TEST_F(TAR, DirectoriesKeepTheirArchivedTimes)
{
    const std::int64_t t1 = 946782245; // 2000-01-02 03:04:05 UTC
    const std::int64_t t2 = 1104541200;
    // "again" is given twice, without and then with a trailing slash, and at different times.
    decode(member({"top/", '5', "", "", t1}) + member({"typed", '5', "", "", t2}) +
           member({"top/inner/file.txt", '0', "in", "", t2}) + member({"typed/x", '0', "x"}) +
           member({"again", '5', "", "", t1}) + member({"again/", '5', "", "", t2}) + kEnd);
    // A folder's time must be set after the files inside it are written, or those writes would
    // change it.
    EXPECT_EQ(modificationTime("top"), t1) << "files written inside later do not change it";
    EXPECT_TRUE(fs::is_directory("typed")) << "type 5 is a directory without a trailing /";
    EXPECT_EQ(modificationTime("typed"), t2);
    EXPECT_EQ(modificationTime("again"), t2) << "the later entry's time wins";
    EXPECT_EQ(modificationTime("top/inner/file.txt"), t2);
    // Folders are not reported; only file members are.
    EXPECT_EQ(reports.files, (std::vector<std::string>{"top/inner/file.txt", "typed/x"}));
}

TEST_F(TAR, ExtendedHeadersDescribeTheNextMember)
{
    const std::string longName = std::string(150, 'n') + "/name.txt";
    // The pax size of 11 replaces the header's 0 for the next member, and "eleven byte" is 11
    // bytes. The fractional mtime is checked as whole seconds below.
    const std::string pax = record("path", "pax/renamed.txt") + record("mtime", "1234567890.5") + record("size", "11") +
                            record("atime", "1");
    // Order matters: a 'g' record holds for the following members, an 'x' record only for the next
    // one, and 'L' and 'K' name the next member and link target.
    decode(member({"PaxHeaders/g", 'g', record("mtime", "1111111111")}) + member({"global.txt", '0', "global"}) +
           member({"PaxHeaders/x", 'x', pax}) +
           // The header's own size says 0: the pax size tells how much data follows.
           member({"truncated-name", '0', "eleven byte", "", k2010, "", kUstar, octal(0, 12)}) +
           member({"PaxHeaders/y", 'x', record("mtime", "")}) + member({"own-time.txt", '0', "own", "", k2010}) +
           member({"././@LongLink", 'L', longName + '\0'}) + member({"short", '0', "long"}) +
           member({"././@LongLink", 'K', "target/far/away" + std::string(100, 't') + '\0'}) +
           member({"sym", '2', "", "short-target"}) + kEnd);
    EXPECT_EQ(read("global.txt"), "global");
    EXPECT_EQ(modificationTime("global.txt"), 1111111111);
    EXPECT_EQ(read("pax/renamed.txt"), "eleven byte");
    EXPECT_EQ(modificationTime("pax/renamed.txt"), 1234567890);
    EXPECT_EQ(modificationTime("own-time.txt"), k2010) << "an empty local value cancels the global one";
    // The 150 n's of the long name become 80.
    EXPECT_EQ(read(std::string(80, 'n') + "/name.txt"), "long") << "components are cut to 80 characters";
    // Link targets are cut the same way: the 104-byte component "away" plus 100 t's keeps its
    // first 80.
    EXPECT_EQ(fs::read_symlink("sym"), "target/far/" + ("away" + std::string(100, 't')).substr(0, 80));
    // Extended header and long-name entries describe other members and are not themselves written.
    EXPECT_FALSE(fs::exists("PaxHeaders"));
    EXPECT_FALSE(fs::exists("truncated-name"));
    EXPECT_FALSE(fs::exists("././@LongLink"));
}

TEST_F(TAR, USTARJoinsThePrefixWithOneSlash)
{
    const std::string gnuMagic("ustar  \0", 8);
    // "a/b" and "a/b/" as prefixes both give "a/b/<name>", never a double slash.
    decode(member({"c.txt", '0', "1", "", k2010, "a/b"}) + member({"d.txt", '0', "2", "", k2010, "a/b/"}) +
           member({"e.txt", '0', "3"}) + kEnd);
    EXPECT_EQ(read("a/b/c.txt"), "1");
    EXPECT_EQ(read("a/b/d.txt"), "2");
    EXPECT_EQ(read("e.txt"), "3");
    // GNU's format keeps other fields where ustar has the prefix: it must not become a path.
    fs::create_directory("gnu");
    fs::current_path("gnu");
    decode(member({"f.txt", '0', "4", "", k2010, "not/a/prefix", gnuMagic}) + kEnd);
    EXPECT_EQ(read("f.txt"), "4");
}

TEST_F(TAR, SkipsDevicesAndWhatItCannotLayOut)
{
    decode(fixture("special.tar"));
    EXPECT_EQ(tree(), std::set<std::string>{"after.txt"});
    EXPECT_EQ(read("after.txt"), "after the devices\n");
    // Type 'S' with the ustar magic is reported unsupported, while the sparse tests below read the
    // same type with GNU's magic as sparse.
    decode(member({"holes", 'S', "sparse data"}) + member({"next.txt", '0', "next"}) + kEnd);
    EXPECT_EQ(read("next.txt"), "next");
    EXPECT_FALSE(fs::exists("holes"));
    EXPECT_EQ(reports.warnings, (std::vector<std::string>{
                                    Vek::formatText("tarspecialwarning", {"pipe"}),
                                    Vek::formatText("tarspecialwarning", {"tty0"}),
                                    Vek::formatText("tarspecialwarning", {"disk"}),
                                    Vek::formatText("tarunsupportedwarning", {"holes", "S"}),
                                }));
    // Pins the full English text of one message, not just its key.
    EXPECT_EQ(reports.warnings[0], "Warning: \"pipe\" was not extracted: TAR devices and FIFOs are skipped");
}

TEST_F(TAR, LinksAreReportedAndPointWhereTheArchiveMeant)
{
    // Hard link targets are named from the archive's top, while symbolic link targets are relative
    // to the link's own folder.
    decode(member({"pkg/README.txt", '0', "read me"}) + member({"pkg/sub/hard", '1', "", "./pkg/README.txt"}) +
           member({"pkg/sub/soft", '2', "", "../README.txt"}) + member({"pkg/self", '2', "", "."}) + kEnd);
    EXPECT_TRUE(fs::equivalent("pkg/sub/hard", "pkg/README.txt")) << "hard links name their file from the top";
    EXPECT_FALSE(fs::is_symlink("pkg/sub/hard"));
    EXPECT_EQ(fs::read_symlink("pkg/sub/soft"), "../README.txt");
    EXPECT_EQ(fs::read_symlink("pkg/self"), ".");
    // Reading through the link reaches README.txt, which shows the relative target resolves.
    EXPECT_EQ(read("pkg/sub/soft"), "read me");
    // Symbolic links come after every other member.
    EXPECT_EQ(reports.files, (std::vector<std::string>{"pkg/README.txt", "pkg/sub/hard", "pkg/sub/soft", "pkg/self"}));
    // Links report "link" as their content type; files report an empty type.
    EXPECT_EQ(reports.types, (std::vector<std::string>{"", "", "link", "link"}));
    EXPECT_TRUE(reports.warnings.empty());
    // A Macintosh companion goes with its file: its Finder information lands in our own "._" file.
    std::string finder = "JPEGogle" + std::string(24, '\0');
    std::string companion = std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + std::string(16, '\0') +
                            std::string("\x00\x01\x00\x00\x00\x09\x00\x00\x00\x26\x00\x00\x00\x20", 14) + finder;
    decode(member({"._photo.jpg", '0', companion}) + member({"photo.jpg", '0', "jpegdata"}) +
           member({"._plain", '0', "not a companion"}) + kEnd);
    EXPECT_EQ(read("photo.jpg"), "jpegdata");
    EXPECT_EQ(read("._photo.jpg").substr(50, 8), "JPEGogle");
    // Without the companion's leading bytes, "._plain" is written as an ordinary file.
    EXPECT_EQ(read("._plain"), "not a companion");
}

// Old GNU sparse slots (offset, length) placed where the ustar prefix would be, with the
// "isextended" flag and the real size after them.
std::string oldGNUSparse(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs, std::uint64_t realSize,
                         bool extended = false)
{
    std::string fields(386 - 345, '\0');
    for (const auto& [offset, length] : runs)
        fields += octal(offset, 12) + octal(length, 12);
    fields.resize(482 - 345, '\0');
    fields += extended ? '\1' : '\0';
    return fields + octal(realSize, 12);
}

// GNU's magic: "ustar", two spaces and a NUL, in the same 8 bytes as the ustar magic and version.
const std::string kGNUMagic("ustar  \0", 8);

TEST_F(TAR, SparseMembersAsGNUTarExtractsThem)
{
    // tar -S over files with 8 and 26 runs of data between holes, then a plain file; the 26 runs
    // of the old GNU form need two extension blocks.
    const struct {
        const char* fixture;
        const char* sparse;
        std::uint64_t size;
    } kCases[] = {
        {"sparse-gnu.tar", "many-holes.bin", 2u << 20},
        {"sparse-pax00.tar", "holes.bin", 1u << 20},
        {"sparse-pax01.tar", "holes.bin", 1u << 20},
        {"sparse-pax10.tar", "holes.bin", 1u << 20},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.fixture);
        const std::string ours = std::string("ours-") + c.fixture;
        const std::string theirs = std::string("tar-") + c.fixture;
        fs::create_directory(ours);
        fs::create_directory(theirs);
        // Needs a tar command on the PATH; its extraction is the reference for the bytes and disk
        // use checked below.
        ASSERT_EQ(std::system(("tar -xf " VELBRIN_FIXTURES "/tar/" + std::string(c.fixture) + " -C " + theirs).c_str()),
                  0);
        fs::current_path(ours);
        reports.files.clear();
        decode(fixture(c.fixture));
        // The real name replaces the "GNUSparseFile" path the pax forms store.
        EXPECT_EQ(tree(), (std::set<std::string>{c.sparse, "after.txt"})) << "no GNUSparseFile folder";
        EXPECT_EQ(reports.files, (std::vector<std::string>{c.sparse, "after.txt"}));
        fs::current_path("..");
        const std::string file = ours + "/" + c.sparse;
        EXPECT_EQ(fs::file_size(file), c.size);
        EXPECT_TRUE(read(file) == read(theirs + "/" + c.sparse)) << "the same bytes as tar -xf";
        EXPECT_EQ(read(ours + "/after.txt"), "after the holes\n");
        EXPECT_EQ(modificationTime(file), 1577934245);
        // As du sees it: the holes take no disk, as with tar -xf.
        struct stat ourBlocks {}, theirBlocks {};
        ASSERT_EQ(::stat(file.c_str(), &ourBlocks), 0);
        ASSERT_EQ(::stat((theirs + "/" + c.sparse).c_str(), &theirBlocks), 0);
        EXPECT_LE(ourBlocks.st_blocks, theirBlocks.st_blocks);
        // st_blocks counts 512-byte units, so 1 MiB must take under 262144 bytes on disk: the
        // holes were not written as zeros.
        EXPECT_LT(static_cast<std::uint64_t>(ourBlocks.st_blocks) * 512, c.size / 4);
    }
    EXPECT_TRUE(reports.warnings.empty());
}

TEST_F(TAR, DamagedSparseMapsSkipTheMemberOnly)
{
    const std::string data(300, 'd');
    // The stored data is 300 bytes unless a case says otherwise, so the runs must add up to
    // exactly 300 and fit in the real size.
    const auto gnu = [&](const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs, std::uint64_t realSize,
                         std::string stored = std::string(300, 'd')) {
        return member({"s.bin", 'S', stored, "", k2010, oldGNUSparse(runs, realSize), kGNUMagic});
    };
    const auto pax = [&](const std::string& records, const std::string& stored) {
        return member({"PaxHeaders/s", 'x', records + record("GNU.sparse.name", "s.bin")}) +
               member({"GNUSparseFile.1/s.bin", '0', stored});
    };
    const std::string v10 = record("GNU.sparse.major", "1") + record("GNU.sparse.minor", "0") +
                            record("GNU.sparse.name", "s.bin") + record("GNU.sparse.realsize", "1000");
    // GNU 1.0 map text: one run, at offset 100, of length 300. Its 10 bytes plus 502 NULs fill one
    // block, and the data follows in the next.
    const std::string map10 = "1\n100\n300\n";
    const struct {
        std::string bytes;
        const char* why;
    } kCases[] = {
        {gnu({{0, 200}, {100, 100}}, 1000), "runs that overlap"},
        {gnu({{500, 100}, {0, 200}}, 1000), "runs out of order"},
        {gnu({{900, 300}}, 1000), "a run past the real size"},
        {gnu({{0, 100}}, 1000), "runs that hold less than the data"},
        {gnu({{0, 100}, {400, 250}}, 1000), "runs that hold more than the data"},
        {member({"s.bin", 'S', data, "", k2010,
                 oldGNUSparse({{0, 300}}, 0).substr(0, 483 - 345) + "\x80" + std::string(11, '\xff'), kGNUMagic}),
         "a base-256 real size beyond any file"},
        {pax(record("GNU.sparse.size", "1000") + record("GNU.sparse.map", "0,300,600"), data), "0.1: an odd count"},
        {pax(record("GNU.sparse.size", "1000") + record("GNU.sparse.map", "0,3x0"), data), "0.1: not a number"},
        {pax(record("GNU.sparse.size", "1000") + record("GNU.sparse.numblocks", "2") + record("GNU.sparse.map", "0,300"),
             data),
         "0.1: a count that does not match"},
        {pax(record("GNU.sparse.size", "1000") + record("GNU.sparse.offset", "0") + record("GNU.sparse.offset", "5") +
                 record("GNU.sparse.numbytes", "300"),
             data),
         "0.0: two offsets in a row"},
        {pax(v10, "1\n100\nx\n" + std::string(509, '\0') + data), "1.0: not a number in the map"},
        {pax(v10, "2\n100\n300\n"), "1.0: a map longer than the member"},
        {pax(v10, map10 + std::string(502, '\0') + data.substr(0, 200)), "1.0: less data than the map holds"},
        {pax(record("GNU.sparse.major", "2") + record("GNU.sparse.minor", "0") + record("GNU.sparse.name", "s.bin"),
             data),
         "an unknown version"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        reports.warnings.clear();
        // Each bad map skips only s.bin: the member after it still comes out, with one
        // tarsparsewarning.
        decode(c.bytes + member({"next.txt", '0', "next"}) + kEnd);
        EXPECT_EQ(read("next.txt"), "next");
        fs::remove("next.txt");
        EXPECT_FALSE(fs::exists("s.bin"));
        EXPECT_FALSE(fs::exists("GNUSparseFile.1"));
        EXPECT_EQ(reports.warnings, std::vector<std::string>{Vek::formatText("tarsparsewarning", {"s.bin"})});
    }
    // The same layouts, sound, give the file; a map that ends the file in a hole sets its length.
    decode(pax(v10, map10 + std::string(502, '\0') + data) + member({"next.txt", '0', "next"}) + kEnd);
    // 100 NULs, the 300 stored bytes, then 600 NULs of trailing hole reach the real size of 1000.
    EXPECT_EQ(read("s.bin"), std::string(100, '\0') + data + std::string(600, '\0'));
    // An extension block cut short leaves nothing to follow.
    EXPECT_EQ(errorKey(member({"t.bin", 'S', "", "", k2010, oldGNUSparse({}, 10, true), kGNUMagic})),
              "truncatedTARheadererror");
    // And a map text cut short in the data too.
    EXPECT_EQ(errorKey(member({"PaxHeaders/t", 'x', v10}) + headerBlock({"t.bin", '0', "", "", k2010, "", kUstar,
                                                                          octal(1024, 12)}) +
                       "1\n10"),
              "truncatedTARheadererror");
}

class TARSafety : public TAR {
protected:
    // The output directory is work/out, two levels below outside/keep.txt, so escapes through
    // "../.." can be seen.
    void SetUp() override
    {
        TAR::SetUp();
        fs::create_directories("work/out");
        fs::create_directories("outside");
        write("outside/keep.txt", "untouched");
        fs::current_path("work/out");
    }

    // Nothing the archive made may be reached outside the output directory, links followed; the
    // links the user had put there before are the user's own.
    void expectEverythingInside(const std::set<std::string>& planted = {})
    {
        const fs::path out = fs::canonical(".");
        for (const auto& entry : fs::recursive_directory_iterator(".")) {
            if (planted.count(entry.path().filename().string()))
                continue;
            const std::string resolved = fs::weakly_canonical(entry.path()).string();
            EXPECT_EQ(resolved.rfind(out.string() + "/", 0), 0u) << entry.path() << " reaches " << resolved;
            if (entry.is_regular_file()) {
                EXPECT_EQ(entry.hard_link_count(), 1u) << entry.path();
            }
        }
        std::set<std::string> around;
        for (const auto& entry : fs::directory_iterator(".."))
            around.insert(entry.path().filename().string());
        EXPECT_EQ(around, std::set<std::string>{"out"});
        EXPECT_EQ(read("../../outside/keep.txt"), "untouched");
        EXPECT_EQ(std::distance(fs::directory_iterator("../../outside"), {}), 1);
    }
};

TEST_F(TARSafety, NothingLeavesTheOutputDirectory)
{
    // Whatever /tmp held before is recorded, so the check is only that decoding changed nothing
    // there.
    const bool absBefore = fs::exists("/tmp/abs.txt");
    const bool xBefore = fs::exists("/tmp/x");
    decode(fixture("evil.tar"));
    expectEverythingInside();
    EXPECT_EQ(fs::exists("/tmp/abs.txt"), absBefore);
    EXPECT_EQ(fs::exists("/tmp/x"), xBefore);
    // Leading "../" and "/" are dropped, so both files land inside. The link "evil" is not made,
    // and evil/x goes into a real folder.
    EXPECT_EQ(tree(), (std::set<std::string>{
                          "escape.txt",
                          "tmp/",
                          "tmp/abs.txt",
                          "evil/",
                          "evil/x",
                          "evil.lnk/",
                          "evil.lnk/x",
                      }));
    EXPECT_EQ(read("escape.txt"), "escape\n");
    EXPECT_EQ(read("tmp/abs.txt"), "absolute\n");
    EXPECT_EQ(read("evil/x"), "through evil\n");
    EXPECT_EQ(reports.warnings, (std::vector<std::string>{
                                    Vek::formatText("tarpathmovedwarning", {"../../escape.txt", "escape.txt"}),
                                    Vek::formatText("tarpathmovedwarning", {"/tmp/abs.txt", "tmp/abs.txt"}),
                                    Vek::formatText("tarlinkoutsidewarning", {"evil", "/tmp"}),
                                    Vek::formatText("tarlinkoutsidewarning", {"up", "../../../etc"}),
                                    Vek::formatText("tarhardlinkwarning", {"hard", "/etc/passwd"}),
                                }));
}

TEST_F(TARSafety, LinksFoundInTheOutputDirectoryAreNeverFollowed)
{
    fs::create_symlink("../../outside/keep.txt", "planted.txt");
    fs::create_symlink("../../outside", "planted-dir");
    fs::create_symlink("../../outside", "planted-dir2");
    fs::create_symlink("../../outside/keep.txt", "old");
    fs::create_symlink("../../outside", "old-dir");
    // A link, then members under its name: they land in a real folder, never through a link.
    decode(member({"planted.txt", '0', "replaced"}) + member({"planted-dir/y.txt", '0', "blocked"}) +
           member({"planted-dir2/", '5'}) + member({"planted-dir2/z.txt", '0', "inside"}) +
           member({"old", '2', "", "planted.txt"}) + member({"old-dir", '2', "", "planted-dir2"}) +
           member({"old-dir/w.txt", '0', "real folder"}) + kEnd);
    // planted-dir still points outside after decoding and is the user's own, so it is not checked.
    expectEverythingInside({"planted-dir"});
    EXPECT_EQ(read("planted.txt"), "replaced");
    // The file member replaces the planted link instead of writing through it to keep.txt.
    EXPECT_FALSE(fs::is_symlink("planted.txt"));
    // A file path under a planted link is refused, while a folder member of the same name
    // (planted-dir2) turns it into a real folder.
    EXPECT_TRUE(fs::is_symlink("planted-dir"));
    EXPECT_EQ(read("planted-dir2/z.txt"), "inside");
    EXPECT_EQ(fs::read_symlink("old"), "planted.txt");
    // The archive's own link "old-dir" is not followed by later members under its name; they get a
    // real folder, and nothing reaches planted-dir2.
    EXPECT_FALSE(fs::is_symlink("old-dir"));
    EXPECT_EQ(read("old-dir/w.txt"), "real folder");
    EXPECT_FALSE(fs::exists("planted-dir2/w.txt"));
    EXPECT_EQ(reports.warnings,
              (std::vector<std::string>{Vek::formatText("tarblockedpathwarning", {"planted-dir/y.txt", "planted-dir"}),
                                        Vek::formatText("tarlinktakenwarning", {"old-dir"})}));
}

} // namespace

namespace {

TEST_F(TAR, OneMemberThatCannotBePlacedDoesNotEndTheArchive)
{
    // A file member over a folder that is not empty: that member fails, the next ones come.
    fs::create_directories("full/inside");
    // The member "full" cannot replace a folder that holds something.
    const std::string archive = member({"full", '0', "file data"}) + member({"after.txt", '0', "after"}) + kEnd;
    decode(archive);
    EXPECT_TRUE(fs::is_directory("full/inside"));
    EXPECT_EQ(read("after.txt"), "after");
    ASSERT_EQ(reports.warnings.size(), 1u);
    EXPECT_NE(reports.warnings[0].find("\"full\" was not extracted"), std::string::npos) << reports.warnings[0];
}

TEST_F(TAR, NamesThatMeetOnlyBySanitisingGetFilesOfTheirOwn)
{
    // Three different stored names, two of which would clash once characters are changed, plus
    // "a-b" twice.
    const std::string archive = member({"a:b", '0', "colon"}) + member({"a?b", '0', "question"}) +
                                member({"a-b", '0', "dash"}) + member({"a-b", '0', "dash again"}) + kEnd;
    decode(archive);
    // The same stored name twice replaces, as GNU tar does; different names never do.
    std::set<std::string> contents;
    for (const auto& entry : fs::directory_iterator("."))
        contents.insert(read(entry.path().string()));
    // Three files remain: the repeated name kept its second content, and the others each got a
    // file.
    EXPECT_EQ(contents, (std::set<std::string>{"colon", "question", "dash again"}));
}

TEST_F(TAR, DeepTreesNeedNoLongPaths)
{
    // 600 levels: beyond what one path given to the system may hold (4096 bytes).
    std::string path;
    std::string archive;
    for (int i = 0; i < 600; ++i) {
        // Each level adds 7 bytes, so 600 levels make 4200 bytes of path, past 4096; each folder
        // needs a pax path record.
        path += "level" + std::to_string(i % 10) + "/";
        Entry folder{path, '5'};
        std::string records = record("path", path);
        archive += member({"pax", 'x', records}) + member(folder);
    }
    archive += member({"pax", 'x', record("path", path + "leaf.txt")}) + member({"leaf", '0', "deep"}) + kEnd;
    decode(archive);
    ASSERT_FALSE(reports.files.empty());
    EXPECT_EQ(reports.files.back(), path + "leaf.txt");
    EXPECT_TRUE(reports.warnings.empty());
    // The tree is walked with openat one folder at a time, so no single long path is ever passed
    // to the system.
    int fd = ::open(".", O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 600; ++i) {
        const int next = ::openat(fd, ("level" + std::to_string(i % 10)).c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0) << i;
        fd = next;
    }
    char text[8] = {};
    const int leaf = ::openat(fd, "leaf.txt", O_RDONLY);
    EXPECT_EQ(::read(leaf, text, sizeof text), 4);
    EXPECT_STREQ(text, "deep");
    ::close(leaf);
    ::close(fd);
}

} // namespace

namespace {

std::string firstMemberText()
{
    std::string text;
    for (int i = 0; i < 24; ++i) {
        char line[40];
        // Each line is 29 bytes, so 24 lines make 696 bytes, two data blocks. That puts two.txt's
        // header at block 3, as the fixture comment says.
        std::snprintf(line, sizeof line, "line %03d of the first member\n", i);
        text += line;
    }
    return text;
}

TEST_F(TAR, DamagedHeadersAreSkippedUpToTheNextGoodOne)
{
    const std::map<std::string, std::string> kAll = {
        {"one.txt", firstMemberText()}, {"two.txt", "second member\n"}, {"three.txt", "third member\n"}};
    // GNU tar's one.txt, two.txt and three.txt: headers at blocks 0, 3 and 5, the end blocks at 7.
    const auto threeMembersDamaged = [](std::size_t offset, char byte) {
        std::string archive = fixture("three.tar");
        // Offsets 1536 and 2560 are the headers of two.txt (block 3) and three.txt (block 5).
        archive[offset] = byte;
        return archive;
    };
    std::string zeros = member({"zeros.bin", '0', std::string(2048, '\0')});
    // Byte 150 lies in the checksum field, so the header is lost. Its 2048 zero bytes then form
    // four zero blocks that must not be taken as the end of the archive.
    zeros[150] ^= 1;
    const struct {
        std::string archive;
        std::set<std::string> out;
        const char* why;
    } kCases[] = {
        {threeMembersDamaged(1536 + 1, 'W'), {"one.txt", "three.txt"}, "a flipped byte in a name"},
        {threeMembersDamaged(1, 'W'), {"two.txt", "three.txt"}, "the first header, its magic intact"},
        {threeMembersDamaged(257, 'x'), {"two.txt", "three.txt"}, "the first header's magic"},
        {threeMembersDamaged(1536 + 124 + 8, '2'), {"one.txt", "three.txt"}, "a size digit changed: 14 -> 1038"},
        {threeMembersDamaged(1536 + 148 + 3, '0'), {"one.txt", "three.txt"}, "a spoiled checksum"},
        {threeMembersDamaged(2560 + 2, 'X'), {"one.txt", "two.txt"}, "the last header: the end blocks end nothing"},
        {member({"one.txt", '0', kAll.at("one.txt")}) + zeros + member({"three.txt", '0', "third member\n"}) + kEnd,
         {"one.txt", "three.txt"}, "zero blocks in the data of a lost member"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        fs::remove_all("out");
        fs::create_directory("out");
        fs::current_path("out");
        reports.warnings.clear();
        // Damage costs only the members it touches; decoding still ends with no error.
        EXPECT_EQ(errorKey(c.archive), "no error");
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator("."))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, c.out);
        for (const std::string& name : names)
            EXPECT_EQ(read(name), kAll.at(name)) << name;
        // One warning for the whole run of skipped blocks.
        EXPECT_EQ(reports.warnings, std::vector<std::string>{Vek::formatText("tarskippedwarning", {""})});
        fs::current_path("..");
    }
}

TEST_F(TAR, BadPaxRecordsAreSaid)
{
    const std::string after = member({"after.txt", '0', "after"}) + kEnd;
    const struct {
        std::string archive;
        std::set<std::string> out;
        std::string warning;
        const char* why;
    } kCases[] = {
        {member({"PaxHeaders/n", 'x', record("size", "-5")}) + member({"n.txt", '0', "five!"}) + after,
         {"after.txt"}, Vek::formatText("tarbadsizewarning", {"n.txt", "-5"}), "a negative size"},
        {member({"PaxHeaders/n", 'x', record("size", "12x")}) + member({"n.txt", '0', "twelve"}) + after,
         {"after.txt"}, Vek::formatText("tarbadsizewarning", {"n.txt", "12x"}), "a size that is no number"},
        {member({"PaxHeaders/b", 'x', record("path", "b.txt") + "30 mtime=1\n"}) + member({"x", '0', "bee"}) + after,
         {"b.txt", "after.txt"}, Vek::formatText("tarrecordswarning", {""}), "a length that lies"},
        {member({"PaxHeaders/b", 'x', record("path", "b.txt") + "7 a=bcd"}) + member({"x", '0', "bee"}) + after,
         {"b.txt", "after.txt"}, Vek::formatText("tarrecordswarning", {""}), "no newline"},
        {member({"PaxHeaders/g", 'g', "junk"}) + member({"b.txt", '0', "bee"}) + after, {"b.txt", "after.txt"},
         Vek::formatText("tarrecordswarning", {""}), "a global header of no records"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        fs::remove_all("out");
        fs::create_directory("out");
        fs::current_path("out");
        reports.warnings.clear();
        EXPECT_EQ(errorKey(c.archive), "no error");
        EXPECT_EQ(tree(), c.out);
        EXPECT_EQ(read("after.txt"), "after");
        EXPECT_EQ(reports.warnings, std::vector<std::string>{c.warning});
        fs::current_path("..");
    }
}

TEST_F(TAR, AFileTheSystemRefusesIsSkipped)
{
    // A limit on file sizes stands for ext4's 16 TiB: a real size of 2^50 bytes is refused, and
    // so is a plain file of 2 MiB under a limit of 1 MiB, in the middle of its data.
    const struct {
        std::string member;
        const char* name;
    } kCases[] = {
        {member({"huge.bin", 'S', "data", "", k2010, oldGNUSparse({{0, 4}}, std::uint64_t{1} << 50), kGNUMagic}),
         "huge.bin"},
        {member({"big.bin", '0', std::string(2 << 20, 'b') + "tail"}), "big.bin"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("out");
        fs::create_directory("out");
        fs::current_path("out");
        reports.warnings.clear();
        reports.files.clear();
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        // A 1 MiB limit; with SIGXFSZ ignored, a write past it fails with an error instead of
        // ending the process.
        limited.rlim_cur = 1 << 20;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        // The limit and the handler are restored before any assertion can end the test early.
        const std::string error = errorKey(c.member + member({"after.txt", '0', "after"}) + kEnd);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(error, "no error");
        EXPECT_EQ(tree(), std::set<std::string>{"after.txt"});
        EXPECT_EQ(read("after.txt"), "after");
        EXPECT_EQ(reports.files, std::vector<std::string>{"after.txt"});
        ASSERT_EQ(reports.warnings.size(), 1u);
        EXPECT_NE(reports.warnings[0].find("\"" + std::string(c.name) + "\" was not extracted"), std::string::npos)
            << reports.warnings[0];
        fs::current_path("..");
    }
}

TEST_F(TAR, GNUTarLinksStayInsideAndNothingIsWrittenThroughThem)
{
    // dir/f.txt, dir/s -> f.txt, dir/up -> ../../etc, dir/abs -> /etc/passwd, hard (a hard link to
    // dir/f.txt), over -> dir, same -> dir/f.txt; then, appended, over/inside.txt and same.
    decode(fixture("links.tar"));
    EXPECT_EQ(tree(), (std::set<std::string>{"dir/", "dir/f.txt", "dir/s -> f.txt", "hard", "over/", "over/inside.txt",
                                             "same"}));
    EXPECT_TRUE(fs::equivalent("hard", "dir/f.txt"));
    EXPECT_EQ(read("dir/f.txt"), "linked file\n");
    EXPECT_EQ(read("over/inside.txt"), "a real file under the link name\n");
    EXPECT_EQ(read("same"), "a real file, not the link\n");
    // lstat gives the link's own stored time, not that of dir/f.txt.
    EXPECT_EQ(modificationTime("dir/s"), 1296705906) << "the link's own time";
    EXPECT_EQ(reports.files, (std::vector<std::string>{"dir/f.txt", "hard", "over/inside.txt", "same", "dir/s"}));
    EXPECT_EQ(reports.warnings, (std::vector<std::string>{
                                    Vek::formatText("tarlinkoutsidewarning", {"dir/up", "../../etc"}),
                                    Vek::formatText("tarlinkoutsidewarning", {"dir/abs", "/etc/passwd"}),
                                    Vek::formatText("tarlinktakenwarning", {"over"}),
                                    Vek::formatText("tarlinktakenwarning", {"same"}),
                                }));
}

TEST_F(TAR, SymbolicLinkTargetsAreResolvedFromTheirOwnFolder)
{
    // Every link lives in a/b, two folders below the top.
    const struct {
        std::string target;
        const char* written; // nullptr: not made
    } kCases[] = {
        {"f.txt", "f.txt"},
        {"./sub//f.txt/", "sub/f.txt"},
        {"..", ".."},
        {"../../top.txt", "../../top.txt"},
        {"../../../out.txt", nullptr},
        {"sub/../../../../x", nullptr},
        {"sub/../f.txt", nullptr}, // sub could be a link itself: the system climbs from its target
        {"/etc/passwd", nullptr},
        {"", nullptr},
    };
    std::string archive;
    for (std::size_t i = 0; i < std::size(kCases); ++i)
        archive += member({"a/b/l" + std::to_string(i), '2', "", kCases[i].target});
    // The same name twice: the later link replaces the earlier.
    archive += member({"a/b/again", '2', "", "first"}) + member({"a/b/again", '2', "", "second"});
    decode(archive + kEnd);
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const auto& c = kCases[i];
        const std::string name = "a/b/l" + std::to_string(i);
        SCOPED_TRACE(c.target);
        if (c.written) {
            EXPECT_EQ(fs::read_symlink(name), c.written);
        } else {
            EXPECT_FALSE(fs::is_symlink(name));
            warnings.push_back(Vek::formatText("tarlinkoutsidewarning", {name, c.target}));
        }
    }
    EXPECT_EQ(fs::read_symlink("a/b/again"), "second");
    EXPECT_EQ(reports.warnings, warnings);
}

TEST_F(TAR, HardLinksJoinOnlyFilesThisArchiveGave)
{
    write("earlier.txt", "from an earlier run");
    // h2 names h1, itself a hard link to a.txt. Targets that are a folder, a symbolic link, a file
    // from before this run, or nothing are refused.
    decode(member({"a.txt", '0', "first"}) + member({"h1", '1', "", "a.txt"}) + member({"h2", '1', "", "h1"}) +
           member({"d/", '5'}) + member({"to-folder", '1', "", "d"}) + member({"s", '2', "", "a.txt"}) +
           member({"to-link", '1', "", "s"}) + member({"to-earlier", '1', "", "earlier.txt"}) +
           member({"to-nothing", '1', "", "missing"}) +
           // Data after a link's header is stepped over, not read as headers.
           member({"h3", '1', "copy of the data", "a.txt"}) +
           // Stored again: a new file, which the hard links made before do not share.
           member({"a.txt", '0', "second"}) + member({"h1", '0', "own"}) + kEnd);
    // Storing a.txt and h1 again made new files, so h2 and h3 keep "first" and share one file with
    // a link count of 2.
    EXPECT_EQ(read("a.txt"), "second");
    EXPECT_EQ(read("h1"), "own");
    EXPECT_EQ(read("h2"), "first");
    EXPECT_EQ(read("h3"), "first");
    EXPECT_TRUE(fs::equivalent("h2", "h3"));
    EXPECT_EQ(fs::hard_link_count("h2"), 2u) << "a.txt and h1 are files of their own";
    for (const char* name : {"to-folder", "to-link", "to-earlier", "to-nothing"})
        EXPECT_FALSE(fs::exists(name)) << name;
    EXPECT_EQ(reports.warnings, (std::vector<std::string>{
                                    Vek::formatText("tarhardlinkwarning", {"to-folder", "d"}),
                                    Vek::formatText("tarhardlinkwarning", {"to-link", "s"}),
                                    Vek::formatText("tarhardlinkwarning", {"to-earlier", "earlier.txt"}),
                                    Vek::formatText("tarhardlinkwarning", {"to-nothing", "missing"}),
                                }));
}

TEST_F(TAR, AMemberCutShortIsKeptAndSaidIncomplete)
{
    std::string big;
    for (int i = 0; i < 3000; ++i)
        big += static_cast<char>(i % 251);
    const std::string companion = std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + std::string(16, '\0') +
                                  std::string("\x00\x01\x00\x00\x00\x02\x00\x00\x00\x26\x00\x00\x01\x00", 14) +
                                  std::string(256, 'r');
    const struct {
        std::string archive;
        const char* name;
        const char* got;
        const char* size;
        std::string content;
        std::vector<std::string> files{};
    } kCases[] = {
        // GNU tar's first.txt and big.bin (3000 bytes), cut 1024 bytes into big.bin.
        {fixture("cut-inside-member.tar"), "big.bin", "1024", "3000", big.substr(0, 1024), {"first.txt"}},
        {fixture("sparse-pax10.tar").substr(0, 4096), "holes.bin", "2048", "32768", ""},
        {member({"._photo", '0', companion}).substr(0, 600), "._photo", "88", "294", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("out");
        fs::create_directory("out");
        fs::current_path("out");
        reports.warnings.clear();
        reports.files.clear();
        EXPECT_EQ(errorKey(c.archive), "no error");
        EXPECT_EQ(reports.files, c.files);
        EXPECT_EQ(reports.warnings,
                  std::vector<std::string>{Vek::formatText("tarincompletewarning", {c.name, "", c.got, c.size})});
        if (!c.content.empty()) {
            EXPECT_EQ(read(c.name), c.content);
        }
        fs::current_path("..");
    }
}

} // namespace
