// The recording filter of format detection.
#include "TestStreams.h"
#include "Vekrewindstreambuf.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string_view>

namespace {

// Takes up to n bytes one at a time and stops at EOF, so the result may be shorter than n.
std::string take(std::streambuf& in, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        const int c = in.sbumpc();
        if (c == EOF)
            break;
        out += static_cast<char>(c);
    }
    return out;
}

TEST(Vekrewindstreambuf, ReplaysFromThePointOfConstruction)
{
    std::istringstream text("0123456789");
    Vek::rewindstreambuf rewind(text.rdbuf());
    EXPECT_EQ(take(rewind, 4), "0123");
    // rewind() goes back to the first byte read after construction, and the replay then runs on
    // into the source.
    rewind.rewind();
    EXPECT_EQ(take(rewind, 10), "0123456789");
    EXPECT_EQ(rewind.sgetc(), EOF);
}

TEST(Vekrewindstreambuf, ReplayContinuesSeamlesslyAcrossRefills)
{
    std::string data;
    for (int i = 0; i < 200; ++i)
        data += static_cast<char>('a' + i % 26);
    test::DribbleBuf source(data);
    Vek::rewindstreambuf rewind(&source);
    EXPECT_EQ(take(rewind, 37), data.substr(0, 37));
    // Rewinds after 37, 20 and 90 bytes: a replay may stop short of what was recorded or read past
    // it, and each later rewind still starts at the first byte.
    rewind.rewind();
    EXPECT_EQ(take(rewind, 20), data.substr(0, 20));
    rewind.rewind();
    EXPECT_EQ(take(rewind, 90), data.substr(0, 90));
    // stopRecording also starts again at the first byte, so reading to the end gives the whole
    // data.
    rewind.stopRecording();
    EXPECT_EQ(test::readAll(rewind), data);
}

TEST(Vekrewindstreambuf, StopRecordingBeforeAnyReadShowsTheFirstByte)
{
    std::istringstream text("xyz");
    Vek::rewindstreambuf rewind(text.rdbuf());
    rewind.stopRecording();
    EXPECT_EQ(test::readAll(rewind), "xyz");
}

TEST(Vekrewindstreambuf, LeavesTheSourceAfterTheLastByteConsumed)
{
    // After 3 bytes are recorded and stopRecording is called, "header" comes as 3 replayed bytes
    // and 3 fresh ones; once rewind is gone the source must give "ODY", so it was read only as far
    // as 'B'.
    test::DribbleBuf source("headerBODY");
    {
        Vek::rewindstreambuf rewind(&source);
        take(rewind, 3);
        rewind.stopRecording();
        EXPECT_EQ(take(rewind, 6), "header");
        // Past the replayed bytes: the rest is read straight from the source.
        EXPECT_EQ(rewind.sbumpc(), 'B');
    }
    EXPECT_EQ(test::readAll(source), "ODY");
}

TEST(Vekrewindstreambuf, BytesGivenBackAreReadAgainBeforeTheRest)
{
    std::string data;
    for (int i = 0; i < 200; ++i)
        data += static_cast<char>('a' + i % 26);
    // In the first case 50 bytes are recorded, 30 read after stopRecording and 10 given back; half
    // is 5, so data[25..30) goes back first and data[20..25) in front of it, taken() is 20, and
    // what follows is the data from 20 on.
    const struct {
        std::size_t looked;
        std::size_t read;
        std::size_t back;
        std::size_t memoryLimit;
        const char* why;
    } kCases[] = {
        {50, 30, 10, Vek::rewindstreambuf::kMemoryLimit, "inside the replay"},
        {50, 50, 20, Vek::rewindstreambuf::kMemoryLimit, "the end of the replay"},
        {50, 120, 80, Vek::rewindstreambuf::kMemoryLimit, "the source's window and the replay before it"},
        {0, 40, 5, Vek::rewindstreambuf::kMemoryLimit, "nothing recorded"},
        {150, 100, 30, 64, "inside a replay kept in a file"},
    };
    for (const auto& c : kCases) {
        // Read on to the end, or taken over as the rest of the replay (as detection does).
        for (const bool takeOver : {false, true}) {
            SCOPED_TRACE(std::string(c.why) + (takeOver ? ", taken over" : ""));
            test::DribbleBuf source(data);
            std::string rest;
            {
                // A memory limit of 64 with 150 recorded bytes puts the replay in a file.
                Vek::rewindstreambuf rewind(&source, c.memoryLimit);
                take(rewind, static_cast<int>(c.looked));
                rewind.stopRecording();
                take(rewind, static_cast<int>(c.read));
                // In two pieces: the second goes in front of the first.
                const std::size_t half = c.back / 2;
                rewind.unread(std::string_view(data).substr(c.read - half, half));
                rewind.unread(std::string_view(data).substr(c.read - c.back, c.back - half));
                EXPECT_EQ(rewind.taken(), c.read - c.back);
                if (takeOver) {
                    // replayLeft is read before takeReplay hands the unread replay over as a
                    // string; the source then gives the rest.
                    const std::uint64_t left = rewind.replayLeft();
                    rest = rewind.takeReplay();
                    EXPECT_EQ(rest.size(), left);
                } else {
                    rest = test::readAll(rewind);
                }
            }
            EXPECT_EQ(rest + test::readAll(source), data.substr(c.read - c.back));
        }
    }
}

} // namespace

namespace {

TEST(Vekrewindstreambuf, RecordsBeyondItsMemoryLimitInATemporaryFile)
{
    std::string data;
    for (int i = 0; i < 200000; ++i)
        data += static_cast<char>(i * 7 % 251);
    test::DribbleBuf source(data, 997);
    // A memory limit of 1000 bytes, far below the 150000 read, moves the recording into a
    // temporary file; recordedSize still counts nearly all of it.
    Vek::rewindstreambuf rewind(&source, 1000);
    EXPECT_EQ(take(rewind, 150000), data.substr(0, 150000));
    EXPECT_GE(rewind.recordedSize(), 149000u);
    rewind.rewind();
    EXPECT_EQ(take(rewind, 3), data.substr(0, 3));
    rewind.rewind();
    // 160000 is more than was recorded, so this replay runs on from the file into the source.
    EXPECT_EQ(take(rewind, 160000), data.substr(0, 160000));
    rewind.stopRecording();
    EXPECT_EQ(test::readAll(rewind), data);
}

} // namespace
