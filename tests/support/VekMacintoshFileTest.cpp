// The Macintosh file: its companion as written and as updated, dates, and reading Apple files.
#include "VekMacintoshFile.h"
#include "TestDirectory.h"
#include "TestStreams.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "support/TestAppleFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace {

using test::appleEntries;
using test::appleFile;
using test::appleHeader;
using test::be16;
using test::be32;

// The magic numbers come from the class itself, so the tests follow its constants.
constexpr std::uint32_t kSingle = Vek::MacintoshFile::kAppleSingleMagic;
constexpr std::uint32_t kDouble = Vek::MacintoshFile::kAppleDoubleMagic;

// These field values are the ones encoded in kFinderBytes.
Vek::FinderInfo textInfo()
{
    Vek::FinderInfo info;
    info.type = {'T', 'E', 'X', 'T'};
    info.creator = {'t', 't', 'x', 't'};
    info.flags = 0x0100;
    info.location = 0x00100020;
    info.folder = 7;
    return info;
}

Vek::ExtendedFinderInfo extendedInfo()
{
    Vek::ExtendedFinderInfo info;
    info.iconId = 0x1234;
    info.reserved = {1, 2, 3};
    info.script = 5;
    info.flags = 6;
    info.commentId = 0x0708;
    info.putAwayFolder = 0x090A0B0C;
    return info;
}

// textInfo and extendedInfo as the 32 bytes of a Finder entry.
const std::string kFinderBytes = "TEXTttxt" + be16(0x0100) + be32(0x00100020) + be16(7) + be16(0x1234) + be16(1) +
                                 be16(2) + be16(3) + "\x05\x06" + be16(0x0708) + be32(0x090A0B0C);

// Returns the key of an InternalError, or an empty string when nothing was thrown. Other exception
// types pass through.
std::string errorKey(const std::function<void()>& run)
{
    try {
        run();
    } catch (const Vek::InternalError& error) {
        return error.key();
    }
    return "";
}

class MacintoshFile : public test::TestDirectory {
protected:
    static void writeData(Vek::MacintoshFile& file, const std::string& data)
    {
        std::stringstream in(data);
        file.writeDataFork(*in.rdbuf(), data.size());
    }
    static void writeResource(Vek::MacintoshFile& file, const std::string& data)
    {
        std::stringstream in(data);
        file.writeResourceFork(*in.rdbuf(), data.size());
    }
    // Reads an Apple file through a source of short windows, naming it from its real name.
    Vek::MacintoshFile readApple(const std::string& bytes)
    {
        // A source of short windows exercises reads that return fewer bytes than asked for.
        test::DribbleBuf in(bytes);
        Vek::MacintoshFile file;
        // Every name the reader asks for is recorded in order. An empty name gets a fixed
        // placeholder name, so forks read before the name still have a file.
        file.read(in, Vek::MacintoshFile::Forks::Copy, [&](const std::string& name) {
            namings.push_back(name);
            return Vek::MacintoshFile::uniquePath(Vek::sanitiseFileName(name.empty() ? "stand-in" : name));
        });
        // rest holds what the reader left in the source, so a test can check that reading stopped
        // at the end of the Apple file.
        rest = test::readAll(in);
        return file;
    }

    std::vector<std::string> namings;
    std::string rest;
};

TEST_F(MacintoshFile, CompanionIsWrittenAsTheTableLaysItOut)
{
    // The header is a 26-byte block ending in a count of 2, followed by one 12-byte descriptor per
    // entry. The Finder entry (ID 9) therefore starts at 26 + 24 = 50 and runs 32 bytes, and the
    // resource fork (ID 2) starts at 82. Only its length, appended per case, changes.
    const std::string header = be32(kDouble) + be32(0x00020000) + std::string(16, '\0') + be16(2) + be32(9) + be32(50) +
                               be32(32) + be32(2) + be32(82);
    for (const std::string resource : {"", "RSRC\x90"}) {
        SCOPED_TRACE(resource.size());
        Vek::MacintoshFile file("a.txt");
        writeData(file, "hello");
        file.setFinderInfo(textInfo());
        file.setExtendedFinderInfo(extendedInfo());
        // Both entries are written even when the resource fork is empty.
        if (!resource.empty())
            writeResource(file, resource);
        file.save();
        EXPECT_EQ(read("a.txt"), "hello");
        EXPECT_EQ(read("._a.txt"),
                  header + be32(static_cast<std::uint32_t>(resource.size())) + kFinderBytes + resource);
    }
}

TEST_F(MacintoshFile, NothingChangedWritesNothingAndDatesGoToTheDataFile)
{
    Vek::MacintoshFile file("plain");
    writeData(file, "x");
    file.save();
    // Saving with nothing set writes no companion.
    EXPECT_FALSE(std::filesystem::exists("._plain"));

    file.setModificationDate(Vek::Time(2001, 2, 3, 4, 5, 6));
    file.save();
    struct stat info {};
    ASSERT_EQ(::stat("plain", &info), 0);
    EXPECT_EQ(Vek::Time::fromTimespec(info.st_mtim), Vek::Time(2001, 2, 3, 4, 5, 6));
    // Dates are not part of the companion.
    EXPECT_EQ(std::filesystem::file_size("._plain"), 82u);
}

TEST_F(MacintoshFile, OpenTakesTheMetadataOfAnExistingCompanion)
{
    Vek::MacintoshFile first("doc");
    writeData(first, "data");
    first.setFinderInfo(textInfo());
    first.setExtendedFinderInfo(extendedInfo());
    writeResource(first, "0123456789");
    first.save();

    // Opening an existing path reads the Finder data and the fork lengths from the companion and
    // the data file.
    const Vek::MacintoshFile second("doc");
    EXPECT_EQ(second.finderInfo(), textInfo());
    EXPECT_EQ(second.extendedFinderInfo(), extendedInfo());
    EXPECT_EQ(second.resourceLength(), 10u);
    EXPECT_EQ(second.dataLength(), 4u);
    // An object built from existing metadata reports metadataChanged as true.
    EXPECT_TRUE(second.metadataChanged());
}

TEST_F(MacintoshFile, ExistingCompanionsAreUpdatedInPlace)
{
    const std::string resource = "resource!!";
    const struct {
        std::string before;
        std::string finder; // the Finder entry after the update
        bool sameSize;      // nothing but the header and the Finder entry was rewritten
        const char* why;
    } kCases[] = {
        {appleFile(kDouble, {{3, "Name"}, {9, std::string(32, 'f')}, {2, resource}}), kFinderBytes, true,
         "another writer's order"},
        {appleFile(kDouble, {{9, std::string(16, 'f')}, {2, resource}}), kFinderBytes.substr(0, 16), true,
         "a short Finder entry keeps its length"},
        {appleHeader(kDouble, {{2, 82, 10}}) + std::string(44, 'z') + resource, kFinderBytes, true,
         "a Finder entry is added where there is room"},
        {appleFile(kDouble, {{3, "Name"}, {2, resource}}), kFinderBytes, false,
         "no room for one: rebuilt around the old resource fork"},
        {"not a companion at all", kFinderBytes, false, "replaced"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        write("._f", c.before);
        Vek::MacintoshFile file("f");
        file.setFinderInfo(textInfo());
        file.setExtendedFinderInfo(extendedInfo());
        file.save();
        const std::string after = read("._f");
        const auto entries = appleEntries(after);
        ASSERT_EQ(entries.count(9), 1u);
        EXPECT_EQ(entries.at(9), c.finder);
        // Only the non-companion case drops the resource. Every other case must carry the old
        // resource fork over.
        if (c.before != "not a companion at all") {
            EXPECT_EQ(entries.at(2), resource);
        }
        // An in-place update keeps the size and leaves the name entry (ID 3) as it was.
        if (c.sameSize) {
            EXPECT_EQ(after.size(), c.before.size());
            const auto before = appleEntries(c.before);
            if (before.count(3)) {
                EXPECT_EQ(entries.at(3), before.at(3));
            }
        }
        std::filesystem::remove("._f");
    }
}

TEST_F(MacintoshFile, NamesKeepTheCompanionFree)
{
    write("._x", "someone else's");
    // The other program's companion "._x" takes the name x on its own.
    EXPECT_EQ(Vek::MacintoshFile::uniquePath("x"), "x-1");
    write("y.txt", "");
    write("._y-1.txt", "");
    // y.txt is taken, and -1 is taken through its companion, so -2 comes back.
    EXPECT_EQ(Vek::MacintoshFile::uniquePath("y.txt"), "y-2.txt");
    EXPECT_EQ(Vek::MacintoshFile::companionPath("a/b/c.txt"), "a/b/._c.txt");
}

TEST_F(MacintoshFile, ReadsEveryEntryOnceInTheOrderItLies)
{
    const std::string data(3000, 'd');
    const std::string bytes = appleFile(kSingle,
                                        {{3, "Real:Name"},
                                         {8, be32(0x80000000) + be32(86400) + be32(0) + be32(0)},
                                         {9, kFinderBytes},
                                         {4, std::string(300, 'c')},
                                         {77, "skipped"},
                                         {2, "rsrc"},
                                         {1, data}},
                                        true) +
                              "after";
    const Vek::MacintoshFile file = readApple(bytes);
    // The ':' is replaced in the file name, while realName keeps the name as stored.
    EXPECT_EQ(file.path(), "Real-Name");
    EXPECT_EQ(file.realName(), "Real:Name");
    // The 300-byte comment comes back as 200 bytes.
    EXPECT_EQ(file.comment(), std::string(200, 'c'));
    EXPECT_EQ(file.finderInfo(), textInfo());
    EXPECT_EQ(file.extendedFinderInfo(), extendedInfo());
    // The second date field is 86400 seconds, one day, after the start of 2000.
    EXPECT_EQ(file.modificationDate(), Vek::Time(2000, 1, 2));
    EXPECT_EQ(read("Real-Name"), data);
    EXPECT_EQ(appleEntries(read("._Real-Name")).at(2), "rsrc");
    // The unknown entry 77 is skipped, and reading ends at the last entry, leaving "after".
    EXPECT_EQ(rest, "after");
}

TEST_F(MacintoshFile, AForkBeforeTheNameIsMovedToIt)
{
    Vek::MacintoshFile file = readApple(appleFile(kSingle, {{2, "rsrc"}, {1, "data"}, {3, "Late"}}));
    file.save();
    // The forks arrive before the name, so the first request has an empty name and the second
    // carries the real one. Save moves both files to it.
    EXPECT_EQ(namings, (std::vector<std::string>{"", "Late"}));
    EXPECT_EQ(file.path(), "Late");
    EXPECT_EQ(read("Late"), "data");
    EXPECT_EQ(appleEntries(read("._Late")).at(2), "rsrc");
    EXPECT_FALSE(std::filesystem::exists("stand-in"));
    EXPECT_FALSE(std::filesystem::exists("._stand-in"));
}

TEST_F(MacintoshFile, ARepeatedForkEntryIsReadPast)
{
    // A file has one fork of each kind: the first entry is it, and the entries after the repeats
    // are still read.
    Vek::MacintoshFile file = readApple(
        appleFile(kSingle, {{3, "Twice"}, {1, "first"}, {2, "r1"}, {1, "second"}, {2, "r2"}, {9, kFinderBytes}}) +
        "after");
    file.save();
    EXPECT_EQ(read("Twice"), "first");
    EXPECT_EQ(appleEntries(read("._Twice")).at(2), "r1");
    EXPECT_EQ(file.finderInfo(), textInfo());
    EXPECT_EQ(rest, "after");
}

TEST_F(MacintoshFile, BrokenTablesAreClearErrors)
{
    const struct {
        std::string bytes;
        const char* key;
        const char* why;
    } kCases[] = {
        {appleHeader(kSingle, {{3, 38, 4}, {1, 40, 4}}) + "NameData", "appleentryoverlaperror", "entries overlap"},
        {appleHeader(kSingle, {{1, 10, 4}}) + "Data", "appleentryoverlaperror", "an entry inside the header"},
        {appleHeader(kSingle, {{1, 4000, 4}}) + "Data", "appleentrypastenderror", "an entry past the end"},
        {appleHeader(kSingle, {}).substr(0, 24) + be16(4096) + std::string(100, '\0'), "prematureeoferror",
         "4096 descriptors in a short file"},
        {appleHeader(kDouble, {}).substr(0, 24) + be16(4097) + std::string(4097 * 12, '\0'), "appleentrycounterror",
         "more descriptors than any real file has, all of them there"},
        {appleHeader(kSingle, {}).substr(0, 24) + be16(65535) + std::string(100, '\0'), "appleentrycounterror",
         "65535 descriptors in a short file"},
        {appleHeader(kSingle, {{1, 38, 0xFFFFFFFF}}) + "only this", "prematureeoferror", "a data fork of 4 GiB"},
        {appleHeader(kSingle, {{3, 38, 0xFFFFFFFF}}) + "name", "prematureeoferror", "a name of 4 GiB"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(errorKey([&] { readApple(c.bytes); }), c.key);
    }
    EXPECT_EQ(read("stand-in"), "only this");
}

TEST_F(MacintoshFile, AShortResourceForkIsDeclaredAsWhatThereWas)
{
    EXPECT_EQ(errorKey([&] {
                  readApple(appleHeader(kDouble, {{3, 50, 1}, {2, 51, 1000000}}) + "R" + "12345");
              }),
              "prematureeoferror");
    // 87 = 50 header bytes + 32 Finder bytes + the 5 resource bytes that arrived.
    const std::string companion = read("._R");
    EXPECT_EQ(companion.size(), 87u);
    EXPECT_EQ(appleEntries(companion).at(2), "12345");
    // Offset 46 is the length field of the second descriptor, which spans bytes 38 to 50. It
    // records 5, not 1000000.
    EXPECT_EQ(companion.substr(46, 4), be32(5));
}

} // namespace
