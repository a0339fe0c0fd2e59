// The file stream buffer: large writes that bypass its buffer, in whole pages; small files
// rewritten in place.
#include "Vekfilebuf.h"
#include "TestDirectory.h"
#include "VekError.h"
#include "Vekrewindstreambuf.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace {

class Filebuf : public test::TestDirectory {};

TEST_F(Filebuf, WritesOfEverySizeKeepTheirBytesInOrder)
{
    // Small writes held in the buffer and large ones that go past it, the buffer topped up to a
    // page before them and their tail held after them.
    std::mt19937 random(3);
    std::string bytes(3 << 20, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    const std::size_t kSizes[] = {1, 4095, 65536, 70001, 100, 98304, 4096, 131071, 3, 65535, 200000};
    std::string expected;
    {
        Vek::basic_filebuf out;
        ASSERT_NE(out.open("out.bin", std::ios_base::out | std::ios_base::trunc | std::ios_base::binary), nullptr);
        std::size_t at = 0;
        for (int round = 0; round < 3; ++round) {
            for (const std::size_t size : kSizes) {
                ASSERT_EQ(out.sputn(bytes.data() + at, static_cast<std::streamsize>(size)),
                          static_cast<std::streamsize>(size));
                expected.append(bytes, at, size);
                at += size;
            }
        }
        ASSERT_NE(out.close(), nullptr);
    }
    EXPECT_TRUE(read("out.bin") == expected);
}

TEST_F(Filebuf, CopiesToAFileWhereverTheReadsStand)
{
    // The system copies file to file once detection's replay and the windows are used up; the
    // bytes before, the count and the position after must be those of plain reads.
    std::mt19937 random(5);
    std::string bytes(1 << 20, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    write("in.bin", bytes);
    const struct {
        std::size_t looked; // read by detection, then replayed
        std::size_t before; // read after detection
        std::size_t copied;
        bool append;        // an output the system cannot copy into
    } kCases[] = {
        {0, 0, 1 << 20, false},   {10000, 100, 500000, false}, {4096, 4096, 4096, false},
        {3, 5000, 1, false},      {70000, 0, 2 << 20, false},  {10000, 100, 500000, true},
        {0, 1 << 20, 100, false},
    };
    for (const bool ahead : {false, true})
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.looked << " " << c.before << " " << c.copied << " " << c.append << " "
                                        << ahead);
        Vek::basic_filebuf file;
        file.setBufferSize(4096);
        file.setReadAhead(ahead);
        ASSERT_NE(file.open("in.bin", std::ios_base::in | std::ios_base::binary), nullptr);
        Vek::rewindstreambuf input(&file);
        std::string seen(c.looked, '\0');
        input.sgetn(seen.data(), static_cast<std::streamsize>(seen.size()));
        input.stopRecording();
        std::string before(c.before, '\0');
        ASSERT_EQ(input.sgetn(before.data(), static_cast<std::streamsize>(before.size())),
                  static_cast<std::streamsize>(std::min(c.before, bytes.size())));

        const int fd = ::open("out.bin", O_WRONLY | O_CREAT | O_TRUNC | (c.append ? O_APPEND : 0) | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        Vek::basic_filebuf out;
        out.attach(fd, std::ios_base::out | std::ios_base::binary);
        ASSERT_EQ(out.sputn("head", 4), 4);
        const std::size_t expected = std::min(c.copied, bytes.size() - c.before);
        EXPECT_EQ(Vek::copyToFile(input, out, c.copied), expected);
        ASSERT_NE(out.close(), nullptr);
        EXPECT_TRUE(read("out.bin") == "head" + bytes.substr(c.before, expected));
        // Reading goes on right after what was copied.
        std::string after(10, '\0');
        after.resize(static_cast<std::size_t>(input.sgetn(after.data(), 10)));
        EXPECT_EQ(after, bytes.substr(c.before + expected, 10));
    }
}

TEST_F(Filebuf, ReadingAheadGivesWhatPlainReadsGiveWhereverItSeeks)
{
    // The thread reads past the reader: every seek, back or forth, inside what it read or not,
    // and a switch to writing must find the bytes and the position of plain reads.
    std::mt19937 random(7);
    std::string bytes(300000, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    write("in.bin", bytes);
    const auto readSome = [](std::streambuf& file, std::size_t n) {
        std::string text(n, '\0');
        text.resize(static_cast<std::size_t>(file.sgetn(text.data(), static_cast<std::streamsize>(n))));
        return text;
    };
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead);
        Vek::basic_filebuf file;
        file.setBufferSize(5000);
        file.setReadAhead(ahead);
        ASSERT_NE(file.open("in.bin", std::ios_base::in | std::ios_base::out | std::ios_base::binary), nullptr);
        EXPECT_TRUE(readSome(file, 12345) == bytes.substr(0, 12345));
        EXPECT_EQ(file.pubseekoff(-100, std::ios_base::cur, std::ios_base::in), std::streampos(12245));
        EXPECT_TRUE(readSome(file, 200) == bytes.substr(12245, 200));
        EXPECT_EQ(file.pubseekoff(-10000, std::ios_base::cur, std::ios_base::in), std::streampos(2445));
        EXPECT_TRUE(readSome(file, 60000) == bytes.substr(2445, 60000));
        EXPECT_EQ(file.pubseekpos(250000, std::ios_base::in), std::streampos(250000));
        EXPECT_TRUE(readSome(file, 100000) == bytes.substr(250000));
        EXPECT_EQ(readSome(file, 10), "");
        EXPECT_EQ(file.pubseekpos(1000, std::ios_base::in), std::streampos(1000));
        EXPECT_TRUE(readSome(file, 7) == bytes.substr(1000, 7));
        // Writing goes where reading stood.
        ASSERT_EQ(file.sputn("WRITTEN", 7), 7);
        ASSERT_NE(file.close(), nullptr);
        std::string expected = bytes;
        expected.replace(1007, 7, "WRITTEN");
        EXPECT_TRUE(read("in.bin") == expected);
        write("in.bin", bytes);
    }
}

TEST_F(Filebuf, OpeningForWritingTruncatesAsTheModeSays)
{
    // Truncation is done by hand, only where there is something to cut.
    using std::ios_base;
    const struct {
        ios_base::openmode mode;
        const char* expected;
    } kCases[] = {
        {ios_base::out, "new"},
        {ios_base::out | ios_base::trunc, "new"},
        {ios_base::in | ios_base::out | ios_base::trunc, "new"},
        {ios_base::in | ios_base::out, "newer text there"},
        {ios_base::out | ios_base::app, "older text therenew"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        for (const bool existing : {true, false}) {
            // Reading and writing without truncation opens only what is there.
            if (!existing && c.mode == (ios_base::in | ios_base::out))
                continue;
            ::unlink("f");
            if (existing)
                write("f", "older text there");
            Vek::basic_filebuf out;
            ASSERT_NE(out.open("f", c.mode | ios_base::binary), nullptr);
            ASSERT_EQ(out.sputn("new", 3), 3);
            ASSERT_NE(out.close(), nullptr);
            EXPECT_EQ(read("f"), existing ? c.expected : "new");
        }
    }
}

TEST_F(Filebuf, RewritingASmallFileLeavesExactlyTheNewText)
{
    Vek::rewriteOutputFile("index", "a longer first text\r\n");
    EXPECT_EQ(read("index"), "a longer first text\r\n");
    Vek::rewriteOutputFile("index", "short\r\n");
    EXPECT_EQ(read("index"), "short\r\n");
    Vek::rewriteOutputFile("index", "");
    EXPECT_EQ(read("index"), "");
    // Like every output file: never through a link, never outside the folder.
    ASSERT_EQ(::symlink("elsewhere", "link"), 0);
    EXPECT_THROW(Vek::rewriteOutputFile("link", "x"), Vek::Error);
    EXPECT_THROW(Vek::rewriteOutputFile("../index", "x"), Vek::Error);
}

} // namespace
