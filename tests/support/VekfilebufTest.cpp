// The file stream buffer: large writes that bypass its buffer, in whole pages; small files
// rewritten in place.
#include "Vekfilebuf.h"
#include "TestDirectory.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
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
