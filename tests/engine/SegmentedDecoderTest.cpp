// Split posts: subjects, the segment store across runs, the join, and stores that lie.
#include "Decoder.h"
#include "SegmentedDecoder.h"
#include "SegmentedUUDecoder.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "VekCRC32.h"
#include "VekError.h"
#include "VekLockedDirectory.h"
#include "Vekrewindstreambuf.h"
#include "yEncstreambuf.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Returns the yEnc encoding of data, without header or trailer lines; the encoder lives in its own
// scope so that it is gone before out.str() is read, and anything it writes on destruction is
// included.
std::string yEncBody(const std::string& data)
{
    std::stringstream out;
    {
        yEncstreambuf encoder(out.rdbuf());
        encoder.sputn(data.data(), static_cast<std::streamsize>(data.size()));
    }
    return out.str();
}

std::string crcOf(const std::string& data)
{
    Vek::CRC32 crc;
    crc.update(data.data(), data.size());
    // Eight hex digits plus the terminating NUL; "%08x" pads with zeros, so the text is always
    // eight characters, as the "=yend" lines built below expect.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", crc.value());
    return text;
}

// Interface that records every callback, so the tests can compare decoded files, warnings, part
// reports and store folders after a run.
class Collecting : public Coder::Interface {
public:
    // Records the path and hands it back unchanged, so each decoded file keeps the name the
    // decoder chose.
    std::string fileDecoded(const std::string& path, const std::string&, bool) override
    {
        files.push_back(path);
        return path;
    }
    void warning(const std::string& text) override { warnings.push_back(text); }
    // "parts 1-2 of 3, missing 3 (1 in all)", or "... complete"; the store's folder as a name.
    void partStored(const StoredPart& stored) override
    {
        // Writes ranges as a comma list, a single part as "2" and a run as "1-3"; for example
        // {(1,1),(3,3)} gives "1,3".
        const auto text = [](const PartRanges& ranges) {
            std::string out;
            for (const auto& [first, last] : ranges)
                out += (out.empty() ? "" : ",") + std::to_string(first) + (first == last ? "" : "-" + std::to_string(last));
            return out;
        };
        stores.push_back(stored.store);
        reports.push_back(stored.post + ": parts " + text(stored.parts) + " of " + std::to_string(stored.total) +
                          (stored.completed ? ", complete"
                                            : ", missing " + text(stored.missing) + " (" +
                                                  std::to_string(stored.missingCount) + " in all)"));
    }
    std::vector<std::string> files;
    std::vector<std::string> warnings;
    std::vector<std::string> reports;
    std::vector<std::string> stores;
};

// Fixture whose output directory is the test directory; data_ is the 3000-byte file that every
// three-part post here splits into 1000-byte segments.
class SegmentStore : public test::TestDirectory {
protected:
    // Three segments of 1000 bytes each, as multi-part yEnc posts.
    void SetUp() override
    {
        TestDirectory::SetUp();
        for (int i = 0; i < 3000; ++i)
            data_ += static_cast<char>(i * 31 % 256);
    }

    // Builds part "part" of data_ as one yEnc segment; pcrc replaces the segment's own checksum,
    // and wholeCrc adds the whole file's crc32 to the end line.
    std::string segment(int part, const char* pcrc = nullptr, bool wholeCrc = false) const
    {
        // Part 2 takes bytes 1000 to 1999, so its "=ypart" line below reads begin=1001 end=2000,
        // one-based and inclusive.
        const std::string piece = data_.substr(static_cast<std::size_t>(part - 1) * 1000, 1000);
        std::string text = "=ybegin part=" + std::to_string(part) + " total=3 line=128 size=3000 name=post.bin\r\n";
        text += "=ypart begin=" + std::to_string((part - 1) * 1000 + 1) + " end=" + std::to_string(part * 1000) +
                "\r\n";
        text += yEncBody(piece) + "\r\n=yend size=1000 part=" + std::to_string(part) +
                " pcrc32=" + (pcrc ? std::string(pcrc) : crcOf(piece));
        if (wholeCrc)
            text += " crc32=" + crcOf(data_);
        return text + "\r\n";
    }

    // Segment part of a post of data named post.bin, cut every size bytes; with counted, its
    // header gives the count; with summed, its end line the whole file's crc32.
    static std::string segmentOf(const std::string& data, int part, std::size_t size, bool counted, bool summed)
    {
        // For a 2400-byte post cut every 1000 bytes, part 3 starts at 2000, its piece is the 400
        // bytes left, and its end is 2400.
        const std::size_t first = static_cast<std::size_t>(part - 1) * size;
        const std::string piece = data.substr(first, size);
        // Rounds up: 2400 bytes in 1000-byte parts give (2400 + 999) / 1000 = 3 parts, and 3000
        // bytes in 1500-byte parts give 2.
        const std::size_t parts = (data.size() + size - 1) / size;
        std::string text = "=ybegin part=" + std::to_string(part) +
                           (counted ? " total=" + std::to_string(parts) : std::string()) +
                           " line=128 size=" + std::to_string(data.size()) + " name=post.bin\r\n=ypart begin=" +
                           std::to_string(first + 1) + " end=" + std::to_string(first + piece.size()) + "\r\n";
        text += yEncBody(piece) + "\r\n=yend size=" + std::to_string(piece.size()) + " part=" + std::to_string(part) +
                " pcrc32=" + crcOf(piece) + (summed ? " crc32=" + crcOf(data) : std::string()) + "\r\n";
        return text;
    }

    // The regular files of the output directory, by name.
    static std::map<std::string, std::string> outputFiles()
    {
        std::map<std::string, std::string> files;
        // Only regular files are read, so a store folder left beside the joined files is not in
        // the map.
        for (const auto& entry : fs::directory_iterator(".")) {
            if (entry.is_regular_file())
                files[entry.path().filename().string()] = read(entry.path().string());
        }
        return files;
    }

    // Runs the format detection over text as a fresh run would: a new parent with the recording
    // interface, and input handed out step bytes at a time, so segments and begin lines can be cut
    // across reads.
    void decode(const std::string& text, std::size_t step = 300)
    {
        Decoder parent(std::string{});
        parent.interface = &interface_;
        test::DribbleBuf input(text, step);
        // The detector is built over the parent and reads the dribbled input; the parent's
        // interface is where its callbacks land.
        Decoder detector(parent, &input, 0);
        detector.decode();
    }

    std::string data_;
    Collecting interface_;
};

// One segment per run, as separate invocations would give them; the store on disk carries what
// earlier runs saved.
TEST_F(SegmentStore, CollectsOverSeveralRunsAndJoinsWhenComplete)
{
    decode(segment(2));
    decode(segment(3, nullptr, true));
    // The index holds the name, the total, then one line per part with 1 for stored, so after
    // parts 2 and 3 it reads 0, 1, 1.
    EXPECT_EQ(read("post.bin.parts/index"), "post.bin\r\n3\r\n0\r\n1\r\n1\r\n");
    EXPECT_EQ(read("post.bin.parts/part 2"), data_.substr(1000, 1000));
    // Nothing is reported as decoded until every part is there.
    EXPECT_TRUE(interface_.files.empty());
    // A segment that arrives twice overwrites its file and changes nothing else.
    decode(segment(2));
    EXPECT_EQ(read("post.bin.parts/index"), "post.bin\r\n3\r\n0\r\n1\r\n1\r\n");

    // The last missing part completes the store: the join writes post.bin, the store folder goes,
    // and the file is reported once.
    decode(segment(1));
    EXPECT_FALSE(fs::exists("post.bin.parts"));
    EXPECT_EQ(read("post.bin"), data_);
    EXPECT_EQ(interface_.files, std::vector<std::string>{"post.bin"});
    EXPECT_TRUE(interface_.warnings.empty());

    // After the join a segment starts a new store; its "total=" gives the count at once.
    decode(segment(1));
    // post.bin exists now, so the new store's index names the next join post-1.bin; "total=3" sets
    // the count, and only part 1 is marked.
    EXPECT_EQ(read("post.bin.parts/index"), "post-1.bin\r\n3\r\n1\r\n0\r\n0\r\n");
}

// Several segments in one input must still end in a single join, whatever their order, repeats, or
// foreign text or posts between them.
TEST_F(SegmentStore, SegmentsSavedIntoOneInputJoinOnce)
{
    std::string other = segment(1);
    // The replacement has the same length as the searched name, so the next search from at skips
    // past it and every "post.bin" in the segment becomes "else.bin".
    for (std::size_t at = other.find("post.bin"); at != std::string::npos; at = other.find("post.bin", at))
        other.replace(at, 8, "else.bin");
    const struct {
        const char* why;
        std::vector<int> parts; // 0: a segment of another post; -1: a line of text
    } kCases[] = {
        {"in order", {1, 2, 3}},
        {"out of order", {3, 1, 2}},
        {"one twice", {1, 2, 2, 3}},
        {"another post between", {1, 0, 2, 3}},
        {"text between", {1, -1, 2, 3}},
    };
    // Whole in the buffer the segments follow each other in one run; in small steps a begin line
    // is often cut, and the next object's own run takes it.
    for (const std::size_t step : {std::size_t{1} << 20, std::size_t{300}}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            // Each case starts from an empty store and a fresh interface, so files and warnings
            // from the previous case do not count.
            fs::remove_all("post.bin.parts");
            fs::remove_all("else.bin.parts");
            fs::remove("post.bin");
            interface_ = Collecting();
            std::string text;
            for (const int part : c.parts)
                text += part == 0 ? other : part < 0 ? "Here comes the rest.\r\n" : segment(part, nullptr, part == 3);
            decode(text, step);
            EXPECT_EQ(read("post.bin"), data_);
            EXPECT_FALSE(fs::exists("post.bin.parts"));
            // Only "another post between" puts the foreign segment at index 1; its part 1 of 3
            // then stays waiting in its own store.
            EXPECT_EQ(fs::exists("else.bin.parts"), c.parts[1] == 0);
            EXPECT_EQ(interface_.files, std::vector<std::string>{"post.bin"});
            EXPECT_TRUE(interface_.warnings.empty());
        }
    }
}

// A wrong part checksum and a wrong whole-file checksum each give a warning, yet the join still
// happens and the file keeps the data as decoded.
TEST_F(SegmentStore, ChecksumMismatchesAreWarningsAndTheFileIsKept)
{
    decode(segment(1, "deadbeef"));
    ASSERT_EQ(interface_.warnings.size(), 1u);
    EXPECT_NE(interface_.warnings[0].find("part 1 of \"post.bin\""), std::string::npos) << interface_.warnings[0];
    decode(segment(2));
    std::string last = segment(3, nullptr, true);
    // Fourteen characters are "crc32=" and its eight hex digits; the search includes the whole
    // file's value, so it finds the end line's crc32 field and not the part's pcrc32.
    last.replace(last.find("crc32=" + crcOf(data_)), 14, "crc32=00000000");
    decode(last);
    ASSERT_EQ(interface_.warnings.size(), 2u);
    EXPECT_NE(interface_.warnings[1].find("\"post.bin\" does not match"), std::string::npos) << interface_.warnings[1];
    EXPECT_EQ(read("post.bin"), data_);
}

// The name in a planted index decides the joined file's name, but slashes become hyphens, so
// "/tmp/x" and "../x" are written in the output directory.
TEST_F(SegmentStore, AnIndexDecidesTheNameButStaysInsideTheOutputDirectory)
{
    const struct {
        const char* planted;
        const char* joined;
    } kCases[] = {
        {"/tmp/x", "-tmp-x"},
        {"../x", "..-x"},
        {"chosen.bin", "chosen.bin"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.planted);
        fs::create_directory("post.bin.parts");
        // A store with parts 2 and 3 already saved, so the single part 1 decoded next completes it
        // and triggers the join.
        write("post.bin.parts/index", std::string(c.planted) + "\r\n3\r\n0\r\n1\r\n1\r\n");
        write("post.bin.parts/part 2", data_.substr(1000, 1000));
        write("post.bin.parts/part 3", data_.substr(2000, 1000));
        decode(segment(1));
        EXPECT_EQ(read(c.joined), data_);
        EXPECT_FALSE(fs::exists("post.bin.parts"));
    }
    // Nothing was written at the absolute path the index named.
    EXPECT_FALSE(fs::exists("/tmp/x"));
}

// Part numbers of zero, above any plausible count, or a range whose begin follows its end are
// refused with a keyed error before the store changes.
TEST_F(SegmentStore, BadNumbersAreErrorsThatLeaveTheStoreAsItWas)
{
    decode(segment(2));
    const std::string index = read("post.bin.parts/index");
    std::string zero = segment(1);
    // Only the first "part=1", the one in the begin line, is replaced; the end line still says
    // part=1.
    zero.replace(zero.find("part=1"), 6, "part=0");
    std::string huge = segment(1);
    huge.replace(huge.find("part=1"), 6, "part=4000000000");
    std::string backwards = segment(1);
    // Sixteen characters cover the whole begin/end pair, so the range becomes 900 to 10,
    // backwards.
    backwards.replace(backwards.find("begin=1 end=1000"), 16, "begin=900 end=10");
    for (const std::string* text : {&zero, &huge, &backwards}) {
        try {
            decode(*text);
            FAIL() << "no error";
        } catch (const Vek::InternalError& error) {
            EXPECT_EQ(error.key(), "badsegmentnumbererror");
        }
        // Each refused segment leaves the index as part 2 left it and writes no part file.
        EXPECT_EQ(read("post.bin.parts/index"), index);
        EXPECT_FALSE(fs::exists("post.bin.parts/part 1"));
    }
    // A total of that size in an index on disk is refused as well when the next segment reads it.
    write("post.bin.parts/index", "post.bin\r\n4000000000\r\n0\r\n1\r\n1\r\n");
    EXPECT_THROW(decode(segment(1)), Vek::InternalError);
    EXPECT_FALSE(fs::exists("post.bin.parts/part 1"));
}

// Parts 1 and 2 arriving in order are kept together in one file; a new copy of part 1 with other
// bytes must take the place of the old one while part 2 is kept.
TEST_F(SegmentStore, SegmentsInOrderGoIntoOneFileThatAnotherCopyOfOneOfThemSplitsAgain)
{
    decode(segment(1));
    decode(segment(2));
    // Part 1 again, with other bytes: its new copy wins and part 2 stays as it came.
    const std::string original = data_;
    // Inverting each byte of the first 1000 gives a part 1 that differs at every position, so a
    // join that kept the old copy could not match changed.
    for (std::size_t i = 0; i < 1000; ++i)
        data_[i] = static_cast<char>(~data_[i]);
    decode(segment(1));
    const std::string changed = data_;
    data_ = original;
    // Part 3 is built from the restored data_, so its whole-file crc32 is the original's.
    decode(segment(3, nullptr, true));
    EXPECT_FALSE(fs::exists("post.bin.parts"));
    EXPECT_EQ(read("post.bin"), changed);
    // The whole file's checksum is the original's, which the changed part no longer matches.
    ASSERT_EQ(interface_.warnings.size(), 1u);
    EXPECT_NE(interface_.warnings[0].find("\"post.bin\" does not match"), std::string::npos) << interface_.warnings[0];
}

TEST_F(SegmentStore, AFrontFileThatDisagreesWithItsSumsIsMended)
{
    // Longer: a run stopped while appending; the surplus goes.
    decode(segment(1));
    // Appending to the front file simulates an append that stopped after writing more than the
    // index records; the next run must cut it back to what its sums describe.
    write("post.bin.parts/front", read("post.bin.parts/front") + "cut short");
    decode(segment(2));
    decode(segment(3, nullptr, true));
    EXPECT_EQ(read("post.bin"), data_);
    EXPECT_TRUE(interface_.warnings.empty());
    fs::remove("post.bin");

    // Shorter: damage; the segments it held must come again.
    decode(segment(1));
    decode(segment(2));
    // A front of 1500 bytes is shorter than the two parts it held; the index afterwards marks both
    // 1 and 2 as missing, only part 3 as stored.
    write("post.bin.parts/front", read("post.bin.parts/front").substr(0, 1500));
    decode(segment(3, nullptr, true));
    EXPECT_EQ(read("post.bin.parts/index"), "post.bin\r\n3\r\n0\r\n0\r\n1\r\n");
    decode(segment(2));
    decode(segment(1));
    EXPECT_EQ(read("post.bin"), data_);
    EXPECT_TRUE(interface_.warnings.empty());
}

// When the store folder is a symbolic link, storing a segment fails and nothing is written where
// the link points.
TEST_F(SegmentStore, AStoreFolderThatIsALinkIsNotUsed)
{
    fs::create_directory("elsewhere");
    fs::create_directory_symlink("elsewhere", "post.bin.parts");
    EXPECT_ANY_THROW(decode(segment(2)));
    EXPECT_TRUE(fs::is_empty("elsewhere"));
}

TEST_F(SegmentStore, AJoinedFileThatDecodesToNothingIsKept)
{
    // Blank segments: the joined file is white space, which decodes to nothing without error.
    for (int part : {1, 2}) {
        // A begin line with no data gives a blank segment; two of them make a joined file that
        // decodes to nothing, which must still be kept and reported.
        Decoder parent(std::string{});
        parent.interface = &interface_;
        std::istringstream input("begin 644 ignored\n");
        // This constructor is given the name, the part number and the total directly instead of
        // reading them from a subject.
        SegmentedDecoder segment(parent, input.rdbuf(), "blank", static_cast<std::uint32_t>(part), 2);
        segment.decode();
    }
    EXPECT_TRUE(fs::exists("blank"));
    EXPECT_EQ(interface_.files, std::vector<std::string>{"blank"});
}

// Each case rebuilds the folder as a kill during the join would leave it; the next run, given part
// 3 again, must finish the join with post.bin whole, no store, and no second copy as post-1.bin.
TEST_F(SegmentStore, AJoinStoppedAtAnyPointIsFinishedByTheNextRun)
{
    // The states a kill leaves behind, as the next run finds them.
    const struct {
        const char* why;
        bool published; // the joined file was moved out of the store
        bool partsLeft; // the removal of the store had not begun
    } kCases[] = {
        {"stopped while the joined file was written", false, true},
        {"stopped between the move and the removal", true, true},
        {"stopped during the removal", true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        fs::remove_all("post.bin.parts");
        fs::remove("post.bin");
        interface_.warnings.clear();
        decode(segment(1));
        decode(segment(2));
        decode(segment(3, nullptr, true));
        ASSERT_EQ(read("post.bin"), data_);
        // Made again by hand: the store as the kill left it.
        fs::create_directory("post.bin.parts");
        if (c.partsLeft) {
            write("post.bin.parts/index", "post.bin\r\n3\r\n1\r\n1\r\n1\r\n");
            for (int i = 1; i <= 3; ++i)
                write("post.bin.parts/part " + std::to_string(i), data_.substr(static_cast<std::size_t>(i - 1) * 1000, 1000));
        }
        // The joining note reads: joined size, temporary file name, final name.
        if (c.published) {
            write("post.bin.parts/joining", "3000\r\n.tmp.1.2\r\npost.bin\r\n");
        } else {
            fs::remove("post.bin");
            // The temporary file holds only 1200 of 3000 bytes, a join cut off while writing; it
            // must be redone from the parts and not moved into place.
            write("post.bin.parts/.tmp.1.2", data_.substr(0, 1200));
            write("post.bin.parts/joining", "3000\r\n.tmp.1.2\r\npost.bin\r\n");
        }
        // The stopped run's last segment, given again.
        decode(segment(3, nullptr, true));
        EXPECT_FALSE(fs::exists("post.bin.parts"));
        EXPECT_EQ(read("post.bin"), data_);
        EXPECT_FALSE(fs::exists("post-1.bin"));
        // Only a join whose file was already moved out is reported with a warning; redoing an
        // unpublished join is silent.
        EXPECT_EQ(interface_.warnings.size(), c.published ? 1u : 0u);
    }
}

// Same idea one step later: the joined file itself is an encoded file and must be decoded, and
// each kill state decides whether the rerun decodes it, warns, or starts a new store.
TEST_F(SegmentStore, AJoinedFileWhoseDecodingWasStoppedIsDecodedByTheNextRun)
{
    // The joined file holds a UU file: decoded, it gives inner.txt and goes. The states a kill
    // leaves after the joined file was moved out of the store, as the next run finds them.
    const std::string joined = "begin 644 inner.txt\n+:6YN97(@9FEL90H`\n`\nend\n";
    // The joining note carries the joined text's size, the temporary name and notes.txt; each case
    // may append "decoded" to it.
    const std::string note = std::to_string(joined.size()) + "\r\n.tmp.1.2\r\nnotes.txt\r\n";
    const struct {
        const char* why;
        bool joinedLeft;      // the joined file is still there, undecoded
        const char* noteText; // nullptr: no note
        bool partsLeft;       // the segments were not removed yet
        bool beingMade;       // the folder bears the mark of one being made
        const char* warning;  // what the next run says, "" for nothing
        bool decoded;         // the next run decodes the joined file
        bool stored;          // the next run stores its part in a new store
    } kCases[] = {
        {"stopped before the segments went", true, "", true, false, "was done again", true, false},
        {"stopped before the joined file was decoded", true, "", false, false, "was done again", true, false},
        {"stopped after the decoding, before the note said so", false, "", false, false, "after its post", false,
         false},
        {"stopped while the store was removed", false, "decoded\r\n", false, false, "after its post", false, false},
        {"stopped before the empty folder went", false, nullptr, false, false, "after its post", false, false},
        {"stopped while the folder was made", false, nullptr, false, true, "", false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        fs::remove_all("notes.txt.parts");
        fs::remove("notes.txt");
        fs::remove("inner.txt");
        interface_.warnings.clear();
        interface_.files.clear();
        fs::create_directory("notes.txt.parts");
        // The sticky bit on the folder is the mark of a store still being made; in that case the
        // rerun treats the folder as its own and stores part 2 in it.
        if (c.beingMade)
            fs::permissions("notes.txt.parts", fs::perms::sticky_bit, fs::perm_options::add);
        if (c.joinedLeft)
            write("notes.txt", joined);
        if (c.noteText)
            write("notes.txt.parts/joining", note + c.noteText);
        if (c.partsLeft) {
            write("notes.txt.parts/index", "notes.txt\r\n2\r\n1\r\n1\r\n");
            write("notes.txt.parts/part 1", "begin 644 inner.txt\n");
            write("notes.txt.parts/part 2", "+:6YN97(@9FEL90H`\n`\nend\n");
        }
        // The last segment, given again.
        Decoder parent(std::string{});
        parent.interface = &interface_;
        std::istringstream input("+:6YN97(@9FEL90H`\n`\nend\n");
        // Part 2 of 2 is fed again directly, named notes.txt, as the rerun that finds the leftover
        // state.
        SegmentedDecoder(parent, input.rdbuf(), "notes.txt", 2, 2).decode();
        EXPECT_EQ(fs::exists("notes.txt.parts"), c.stored);
        EXPECT_EQ(fs::exists("notes.txt.parts/part 2"), c.stored);
        EXPECT_EQ(fs::exists("inner.txt"), c.decoded);
        if (c.decoded) {
            EXPECT_EQ(read("inner.txt"), "inner file\n");
        }
        // Whatever the state, the joined file is gone afterwards, and no second inner file is
        // written.
        EXPECT_FALSE(fs::exists("notes.txt"));
        EXPECT_FALSE(fs::exists("inner-1.txt"));
        // An empty string in the case table stands for no warning at all.
        if (*c.warning == '\0') {
            EXPECT_TRUE(interface_.warnings.empty());
        } else {
            ASSERT_EQ(interface_.warnings.size(), 1u);
            EXPECT_NE(interface_.warnings[0].find(c.warning), std::string::npos) << interface_.warnings[0];
        }
    }
}

// A part the index marks as stored but whose file is gone is marked missing again, and the join
// waits for it.
TEST_F(SegmentStore, ASegmentFileThatWentMissingMustComeAgain)
{
    decode(segment(2));
    decode(segment(3, nullptr, true));
    fs::remove("post.bin.parts/part 2");
    decode(segment(1));
    EXPECT_FALSE(fs::exists("post.bin"));
    // Part 2 is back to 0, so the join is held until segment 2 arrives again.
    EXPECT_EQ(read("post.bin.parts/index"), "post.bin\r\n3\r\n1\r\n0\r\n1\r\n");
    decode(segment(2));
    EXPECT_EQ(read("post.bin"), data_);
}

TEST_F(SegmentStore, EachInputReportsWhatItStoredAndWhatIsStillMissing)
{
    // Segments named by their caller, as MIME fragments are.
    const auto store = [&](const char* post, std::uint32_t part, std::uint32_t total) {
        // Each call is its own run over a one-line input; the caller supplies post name, part and
        // total, so no subject parsing happens.
        Decoder parent(std::string{});
        parent.interface = &interface_;
        std::istringstream input("segment " + std::to_string(part) + "\n");
        SegmentedDecoder(parent, input.rdbuf(), post, part, total).decode();
    };
    store("post.bin", 2, 3);
    store("post.bin", 3, 3);
    // A segment file gone from the store must come again: the report says so, not "complete".
    fs::remove("post.bin.parts/part 2");
    store("post.bin", 1, 3);
    store("post.bin", 2, 3);
    // While the total is unknown, the gaps below the highest part stored.
    store("notes.txt", 4, 0);
    EXPECT_EQ(interface_.reports, (std::vector<std::string>{
                                      "post.bin: parts 2 of 3, missing 1,3 (2 in all)",
                                      "post.bin: parts 3 of 3, missing 1 (1 in all)",
                                      "post.bin: parts 1 of 3, missing 2 (1 in all)",
                                      "post.bin: parts 2 of 3, complete",
                                      "notes.txt: parts 4 of 0, missing 1-3 (3 in all)",
                                  }));
    EXPECT_EQ(read("post.bin"), "segment 1\nsegment 2\nsegment 3\n");
    // The store is reported by its folder's absolute path under the test root.
    EXPECT_EQ(interface_.stores.front(), root_ + "/post.bin.parts");
}

// Anything in the store folder that the store did not write, or that no longer matches its sums,
// is never joined and never deleted; changed parts must come again, stray files stay and are
// named.
TEST_F(SegmentStore, WhatTheStoreDidNotWriteIsNeitherJoinedNorRemoved)
{
    const struct {
        const char* why;
        std::function<void()> plant;
        const char* warning; // "" when none is due before the join
        int again;           // the part that must come again, 0 for none
        const char* left;    // the file the store leaves in its folder, "" for none
    } kCases[] = {
        {"a part changed behind the store's back, same size",
         [&] { write("post.bin.parts/part 2", std::string(1000, 'x')); }, "part 2 of \"post.bin\"", 2, "part 2"},
        {"a part of another size", [&] { write("post.bin.parts/part 2", "short"); }, "part 2 of \"post.bin\"", 2,
         "part 2"},
        {"the front changed, same size",
         [&] {
             std::string front = read("post.bin.parts/front");
             front[500] = static_cast<char>(~front[500]);
             write("post.bin.parts/front", front);
         },
         "part 1 of \"post.bin\"", 1, ""},
        {"a file the index does not list", [&] { write("post.bin.parts/part 7", "planted"); }, "", 0, "part 7"},
        {"a note of a join beside an index that lacks parts",
         [&] {
             // The note names a victim file of the same size and a temporary file that does not
             // exist; the victim must stay untouched.
             write("victim.bin", std::string(3000, 'v'));
             write("post.bin.parts/joining", "3000\r\n.tmp.gone\r\nvictim.bin\r\n");
             // Written anew, as by another run: the next part reads the store from the disk.
             write("post.bin.parts/index", read("post.bin.parts/index"));
         },
         "", 0, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        fs::remove_all("post.bin.parts");
        fs::remove("post.bin");
        interface_ = Collecting();
        // Part 2 as a file of its own, part 1 in the front.
        decode(segment(2));
        decode(segment(1));
        // The damage is planted after parts 1 and 2 are stored and before part 3 triggers the
        // join.
        c.plant();
        decode(segment(3, nullptr, true));
        // When a part must come again, the join is held with one warning naming that part, and the
        // part is then decoded again to finish.
        if (c.again != 0) {
            EXPECT_FALSE(fs::exists("post.bin"));
            ASSERT_EQ(interface_.warnings.size(), 1u);
            EXPECT_NE(interface_.warnings[0].find(c.warning), std::string::npos) << interface_.warnings[0];
            EXPECT_NE(interface_.warnings[0].find("must come again"), std::string::npos) << interface_.warnings[0];
            decode(segment(c.again));
        }
        EXPECT_EQ(read("post.bin"), data_);
        // What the store did not write is left where it was, in the folder that stays for it,
        // and named.
        const std::string left = c.left;
        // Expected warnings: one for the part that had to come again, plus one naming the file
        // left in the folder.
        ASSERT_EQ(interface_.warnings.size(), (c.again != 0 ? 1u : 0u) + (left.empty() ? 0u : 1u));
        if (left.empty()) {
            EXPECT_FALSE(fs::exists("post.bin.parts"));
        } else {
            // The folder then holds exactly one entry, the file the store did not write.
            EXPECT_EQ(fs::directory_iterator("post.bin.parts")->path().filename(), left);
            EXPECT_EQ(std::distance(fs::directory_iterator("post.bin.parts"), fs::directory_iterator()), 1);
            EXPECT_NE(interface_.warnings.back().find("\"" + left + "\""), std::string::npos) << interface_.warnings.back();
        }
        if (fs::exists("victim.bin")) {
            EXPECT_EQ(read("victim.bin"), std::string(3000, 'v'));
        }
    }
}

// Two different posts under the same name post.bin must each join to their own data, or the later
// one is refused; a store never mixes parts of both.
TEST_F(SegmentStore, TwoPostsOfOneNameNeverMix)
{
    std::string other;
    for (int i = 0; i < 3000; ++i)
        other += static_cast<char>(i * 7 % 251);
    const struct {
        const char* why;
        std::string second;      // the other post's data
        std::size_t size;        // its part size
        bool summed;             // both posts give the whole file's crc32 on every part
        bool both;               // both posts complete; otherwise the one that came first does
    } kCases[] = {
        {"another size", other.substr(0, 2400), 1000, false, true},
        {"another count", other, 1500, false, true},
        {"the same size and count, another checksum", other, 1000, true, false},
    };
    for (const auto& c : kCases) {
        for (const bool firstFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.why) + (firstFirst ? ", first post first" : ", second post first"));
            for (const auto& entry : fs::directory_iterator("."))
                fs::remove_all(entry.path());
            interface_ = Collecting();
            // Part count of the second post: 2400 bytes in 1000-byte parts give 3, 3000 bytes in
            // 1500-byte parts give 2.
            const std::size_t count = (c.second.size() + c.size - 1) / c.size;
            std::vector<std::string> first, second;
            for (int part = 1; part <= 3; ++part)
                first.push_back(segmentOf(data_, part, 1000, true, c.summed));
            for (int part = 1; part <= static_cast<int>(count); ++part)
                second.push_back(segmentOf(c.second, part, c.size, true, c.summed));
            // Part by part, each post's parts in turn.
            for (std::size_t i = 0; i < 3; ++i) {
                // Segments alternate between posts, in both orders, so each store sees the other
                // post's parts between its own; a post with only two parts sends none at i = 2.
                for (const std::vector<std::string>* post : {firstFirst ? &first : &second, firstFirst ? &second : &first}) {
                    if (i < post->size())
                        decode((*post)[i]);
                }
            }
            const std::string& earlier = firstFirst ? data_ : c.second;
            const std::map<std::string, std::string> files = outputFiles();
            std::multiset<std::string> contents;
            for (const auto& [name, content] : files)
                contents.insert(content);
            // Posts that differ in size or count are told apart, so both join and the directory
            // holds just the two files.
            if (c.both) {
                EXPECT_EQ(contents, (std::multiset<std::string>{data_, c.second}));
                EXPECT_TRUE(interface_.warnings.empty());
                EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
            } else {
                // The later post's parts are refused while the earlier one's store holds its
                // checksum; its last part, after that join, waits in a store of its own.
                EXPECT_EQ(contents, std::multiset<std::string>{earlier});
                ASSERT_EQ(interface_.warnings.size(), 2u);
                EXPECT_NE(interface_.warnings[0].find("belongs to another post"), std::string::npos)
                    << interface_.warnings[0];
                EXPECT_TRUE(fs::exists("post.bin.parts"));
            }
        }
    }
}

// The name, part and total come from the subject's "(part/total)" suffix; a two-part and a
// three-part post under one name must end as two separate files.
TEST_F(SegmentStore, PostsOfOneNameWithOtherCountsInTheirSubjectsNeverMix)
{
    for (const bool longerFirst : {true, false}) {
        SCOPED_TRACE(longerFirst ? "three parts first" : "two parts first");
        for (const auto& entry : fs::directory_iterator("."))
            fs::remove_all(entry.path());
        const auto store = [&](const char* text, int part, int total) {
            Decoder parent(std::string{});
            parent.interface = &interface_;
            std::istringstream input(text);
            // This constructor takes a subject instead of explicit numbers, which the decoder
            // parses.
            SegmentedDecoder(parent, input.rdbuf(),
                             "post.txt (" + std::to_string(part) + "/" + std::to_string(total) + ")")
                .decode();
        };
        const auto longer = [&](int i) {
            static const char* const kTexts[] = {"a1\n", "a2\n", "a3\n"};
            store(kTexts[i], i + 1, 3);
        };
        const auto shorter = [&](int i) {
            static const char* const kTexts[] = {"b1\n", "b2\n"};
            // The shorter post has only two parts, so the third round sends nothing for it.
            if (i < 2)
                store(kTexts[i], i + 1, 2);
        };
        for (int i = 0; i < 3; ++i) {
            if (longerFirst) {
                longer(i);
                shorter(i);
            } else {
                shorter(i);
                longer(i);
            }
        }
        std::multiset<std::string> contents;
        for (const auto& [name, content] : outputFiles())
            contents.insert(content);
        EXPECT_EQ(contents, (std::multiset<std::string>{"a1\na2\na3\n", "b1\nb2\n"}));
        EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
    }
}

// An index, a front file and a sums file in an older layout, where each sum line is a crc and a
// length separated by a space, must still be read and completed.
TEST_F(SegmentStore, AStoreLeftByAnEarlierVersionIsCompleted)
{
    // Variable-width sums, as earlier versions wrote them.
    fs::create_directory("post.bin.parts");
    write("post.bin.parts/index", "post.bin\r\n3\r\n1\r\n1\r\n0\r\n");
    write("post.bin.parts/front", data_.substr(0, 2000));
    // The sums file starts with the count of parts in the front, then one line per part, then a
    // blank line.
    write("post.bin.parts/sums", "2\r\n" + crcOf(data_.substr(0, 1000)) + " 1000\r\n" + crcOf(data_.substr(1000, 1000)) +
                                     " 1000\r\n\r\n");
    decode(segment(3, nullptr, true));
    EXPECT_EQ(read("post.bin"), data_);
    EXPECT_TRUE(interface_.warnings.empty());
}

TEST_F(SegmentStore, ASecondRunWaitsForTheStoreThenSaysItIsBusy)
{
    decode(segment(1));
    // Holding the store's lock with a zero wait makes the next run find it busy.
    Vek::LockedDirectory holder;
    holder.open(AT_FDCWD, "post.bin.parts", "post.bin.parts", std::chrono::milliseconds(0));
    // The wait is a static setting, so it is shortened here to make the busy error quick and put
    // back afterwards for later tests.
    SegmentedDecoder::setStoreWait(std::chrono::milliseconds(50));
    try {
        decode(segment(2));
        FAIL() << "no error";
    } catch (const Vek::InternalError& error) {
        EXPECT_EQ(error.key(), "storebusyerror");
        EXPECT_NE(std::string(error.what()).find("in use by another run"), std::string::npos) << error.what();
    }
    holder.close();
    // Once released, the same store is usable again and joins normally.
    SegmentedDecoder::setStoreWait(std::chrono::seconds(30));
    decode(segment(2));
    decode(segment(3, nullptr, true));
    EXPECT_EQ(read("post.bin"), data_);
}

// A joined file whose inner content fails to decode is still kept, reported once as decoded, with
// a warning, and without partial output beside it.
TEST_F(SegmentStore, AJoinedFileWhoseContentFailsToDecodeIsReported)
{
    // A yEnc post of a gzip file whose deflate data is damaged after its start.
    std::string gzip = read(std::string(VELBRIN_FIXTURES) + "/corpus/case-034-gzip-fname/u.gz");
    ASSERT_GT(gzip.size(), 30u);
    // Eight 0xff bytes overwrite the middle of the gzip data, so its header still parses but
    // inflating fails later.
    gzip.replace(gzip.size() / 2, 8, "\xff\xff\xff\xff\xff\xff\xff\xff");
    data_ = gzip;
    const std::size_t half = data_.size() / 2;
    for (int part : {1, 2}) {
        const std::string piece = part == 1 ? data_.substr(0, half) : data_.substr(half);
        const std::size_t begin = part == 1 ? 1 : half + 1;
        // Two parts split at half the size; the end lines give no size or checksum, so only the
        // decode of the joined content can fail.
        std::string text = "=ybegin part=" + std::to_string(part) + " total=2 line=128 size=" + std::to_string(data_.size()) +
                           " name=hello.txt.gz\r\n=ypart begin=" + std::to_string(begin) + " end=" +
                           std::to_string(begin + piece.size() - 1) + "\r\n" + yEncBody(piece) + "\r\n=yend\r\n";
        decode(text);
    }
    EXPECT_EQ(interface_.files, std::vector<std::string>{"hello.txt.gz"});
    ASSERT_EQ(interface_.warnings.size(), 1u);
    EXPECT_NE(interface_.warnings[0].find("decoding it failed"), std::string::npos) << interface_.warnings[0];
    // Nothing half-written beside it.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator("."))
        names.insert(entry.path().filename().string());
    // The directory holds only the joined file: no store folder, no partial inner output.
    EXPECT_EQ(names, std::set<std::string>{"hello.txt.gz"});
}

class SegmentedUU : public test::TestDirectory {};

TEST_F(SegmentedUU, MailsInAnyOrderGiveTheOriginal)
{
    const std::string folder = std::string(VELBRIN_FIXTURES) + "/corpus/case-029-uu-segmented-mails/";
    // One interface is shared across all three mails so that the final list shows the single
    // joined file.
    Collecting interface;
    for (const char* name : {"pic.2.eml", "pic.3.eml", "pic.1.eml"}) {
        SCOPED_TRACE(name);
        std::string mail = read(folder + name);
        // What the mail decoder hands over: the body after uuenview's "_=_" part header.
        const std::size_t body = mail.find("\n\n", mail.rfind("_=_"));
        std::istringstream input(mail.substr(body));
        // Nine is the length of "Subject: "; the subject runs from there to the end of that line.
        const std::string subject = mail.substr(mail.find("Subject: ") + 9, mail.find('\n', mail.find("Subject: ")) -
                                                                                 mail.find("Subject: ") - 9);
        Decoder parent(std::string{});
        parent.interface = &interface;
        // The probe reads from a separate copy of the body, because recognition consumes input;
        // the decoder gets its own stream.
        test::DribbleBuf dribble(mail.substr(body));
        Vek::rewindstreambuf probe(&dribble);
        EXPECT_TRUE(SegmentedUUDecoder::test(probe));
        // Given the mails in the order 2, 3, 1, only the last completes the store and triggers the
        // join.
        SegmentedUUDecoder segment(parent, input.rdbuf(), subject);
        segment.decode();
    }
    EXPECT_EQ(interface.files, std::vector<std::string>{"pic.bin"});
    EXPECT_EQ(fs::file_size("pic.bin"), 19000u);
}

TEST_F(SegmentedUU, AStrayLineBeforeTheBeginLineIsSkipped)
{
    Decoder parent(std::string{});
    std::istringstream input("stray header line\nbegin 644 x.bin\n#86)C\n`\nend\n");
    SegmentedUUDecoder segment(parent, input.rdbuf(), "whatever (1/1)");
    segment.decode();
    // The stray line ahead of the begin line is skipped, and the data decodes to the expected
    // "abc".
    EXPECT_EQ(read("x.bin"), "abc");
}

TEST_F(SegmentedUU, AOnePartPostWithoutItsEndIsKeptAndSaidIncomplete)
{
    Collecting interface;
    Decoder parent(std::string{});
    parent.interface = &interface;
    // No terminating line and no end line: the file is still written, reported, and warned about,
    // without a store.
    std::istringstream input("begin 644 x.bin\n#86)C\n");
    SegmentedUUDecoder segment(parent, input.rdbuf(), "x.bin (1/1)");
    segment.decode();
    EXPECT_EQ(read("x.bin"), "abc");
    EXPECT_EQ(interface.files, std::vector<std::string>{"x.bin"});
    ASSERT_EQ(interface.warnings.size(), 1u);
    EXPECT_NE(interface.warnings[0].find("x.bin"), std::string::npos);
    EXPECT_FALSE(fs::exists("x.bin.parts"));
}

TEST_F(SegmentedUU, AJunkLineAfterTheBeginLineIsSkippedWithAWarning)
{
    Decoder parent(std::string{});
    Collecting interface;
    parent.interface = &interface;
    // The junk line after the begin line must not stop recognition; it is skipped with one counted
    // warning.
    const std::string text = "begin 644 y.bin\n(the attachment follows)\n#86)C\n`\nend\n";
    test::DribbleBuf dribble(text);
    Vek::rewindstreambuf probe(&dribble);
    EXPECT_TRUE(SegmentedUUDecoder::test(probe));
    std::istringstream input(text);
    SegmentedUUDecoder(parent, input.rdbuf(), "whatever (1/1)").decode();
    EXPECT_EQ(read("y.bin"), "abc");
    EXPECT_EQ(interface.warnings, std::vector<std::string>{"Warning: \"y.bin\": 1 damaged UU lines were skipped"});
}

TEST_F(SegmentedUU, WhatFollowsTheDataGoesBackWhereverTheWindowsCutIt)
{
    for (const std::string after :
         {"-- \nSent through the news gateway\n\nmore text\n", "begin 644 next.bin\n#86)C\n`\nend\n"}) {
        for (const std::size_t step : {1u, 2u, 3u, 7u, 64u}) {
            SCOPED_TRACE(after + ", step " + std::to_string(step));
            fs::remove("z.bin");
            Decoder parent(std::string{});
            Collecting interface;
            parent.interface = &interface;
            // The text after the UU data is handed out in windows of several sizes, so the end of
            // the block falls across reads in different places.
            test::DribbleBuf dribble("begin 644 z.bin\n#86)C\n" + after, step);
            std::string rest;
            {
                // As a mail's text hands the block over.
                Vek::rewindstreambuf probe(&dribble);
                ASSERT_TRUE(SegmentedUUDecoder::test(probe));
                // Recording stops before decoding, so the probe replays only what it read past the
                // block.
                probe.stopRecording();
                SegmentedUUDecoder(parent, &probe, "whatever (1/1)").decode();
                // The replay must be taken while the probe is still alive.
                rest = probe.takeReplay();
            }
            // The replayed bytes followed by what the dribble never gave out must be exactly the
            // text after the data, whatever the window size.
            EXPECT_EQ(rest + test::readAll(dribble), after);
            EXPECT_EQ(read("z.bin"), "abc");
        }
    }
}

TEST(SegmentedUUTest, Recognition)
{
    // A full-length UU line: "M" encodes 45 bytes, which take 60 encoded characters; one character
    // more is refused.
    const std::string m60 = "M" + std::string(60, 'A');
    const struct {
        std::string text;
        bool accepted;
    } kCases[] = {
        {"begin 644 a\n" + m60 + "\n", true},
        {"stray\nbegin 644 a\n" + m60 + "\n", true},
        {"begin 644 a\n\n" + m60 + "\n", true},
        {m60 + "\n", true},
        {"stray\n" + m60 + "\n", true},
        {"M" + std::string(61, 'A') + "\n", false},
        {"one\ntwo\n" + m60 + "\n", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        test::DribbleBuf input(c.text);
        Vek::rewindstreambuf rewind(&input);
        EXPECT_EQ(SegmentedUUDecoder::test(rewind), c.accepted);
    }
}

} // namespace

#include "SegmentedBinHexDecoder.h"

namespace {

// Fixture for BinHex segments joined by subject.
class SegmentedBinHex : public test::TestDirectory {};

TEST_F(SegmentedBinHex, TheJoinedTextIsAnHqxFile)
{
    const struct {
        const char* subject;
        const char* joined;
    } kCases[] = {
        {"a.hqx (1/2)", "a.hqx"},
        {"b (1/2)", "b.hqx"},
        {"c.HQX (1/2)", "c.HQX"},
    };
    // A 64-character line of "!" with no banner is treated as hex text but does not decode as
    // BinHex, so the joined text is kept as is.
    const std::string line(64, '!');
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.subject);
        Collecting interface;
        std::string subject = c.subject;
        for (const char* part : {"(1/2)", "(2/2)"}) {
            // The part suffix is five characters, so replacing from the last "(" turns "(1/2)"
            // into "(2/2)" in the same subject.
            subject.replace(subject.rfind('('), 5, part);
            Decoder parent(std::string{});
            parent.interface = &interface;
            std::istringstream input("\r\n" + line + "\r\n");
            SegmentedBinHexDecoder segment(parent, input.rdbuf(), subject);
            segment.decode();
        }
        // Two segments of hex text without a banner: the detection finds nothing and keeps it.
        EXPECT_EQ(interface.files, std::vector<std::string>{c.joined});
        // The joined file gets ".hqx" when the subject name has no extension, and keeps an
        // existing one in its own case.
        EXPECT_EQ(read(c.joined), line + "\r\n" + line + "\r\n");
    }
}

TEST(SegmentedBinHexTest, Recognition)
{
    // Recognition needs the banner, or a line starting with ":", or a line ending in ":", with at
    // most one stray line ahead of it.
    const std::string banner = "(This file must be converted with BinHex 4.0)";
    const std::string line = ":" + std::string(63, 'A');
    const struct {
        std::string text;
        bool accepted;
    } kCases[] = {
        {banner + "\n" + line + "\n", true},
        {"stray\n" + banner + "\n" + line + "\n", true},
        {line + "\n", true},
        {"stray\nABC:\n", true},
        {"stray\n" + std::string(63, 'A') + "\n", false},
        {"one\ntwo\n" + line + "\n", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        test::DribbleBuf input(c.text);
        Vek::rewindstreambuf rewind(&input);
        EXPECT_EQ(SegmentedBinHexDecoder::test(rewind), c.accepted);
    }
}

} // namespace
