// Copying with the writes on a thread of their own: every byte in order though the source reuses
// its buffers, the bytes before a source's exception written, a failed write reported here.
#include "VekError.h"
#include "VekOverlappedWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Windows of a pattern from a ring of buffers in turn, each window's bytes shifted from the
// last's, so a write that read a window after its buffer was taken again would copy the wrong
// bytes.
class RingOfBuffers : public std::streambuf {
public:
    static constexpr int kMaxBuffers = 4;
    RingOfBuffers(int buffers, int windows, int throwAt = -1)
        : buffers_(buffers), windows_(windows), throwAt_(throwAt)
    {
    }
    static std::string expected(int windows)
    {
        std::string all;
        for (int i = 0; i < windows * kWindow; ++i)
            all.push_back(static_cast<char>('a' + i % 23));
        return all;
    }

protected:
    int underflow() override
    {
        if (made_ == throwAt_)
            throw std::runtime_error("damage");
        if (made_ == windows_)
            return traits_type::eof();
        char* buffer = ring_[made_ % buffers_];
        for (int i = 0; i < kWindow; ++i)
            buffer[i] = static_cast<char>('a' + (made_ * kWindow + i) % 23);
        ++made_;
        setg(buffer, buffer, buffer + kWindow);
        return traits_type::to_int_type(*gptr());
    }

private:
    static constexpr int kWindow = 4096;
    char ring_[kMaxBuffers][kWindow];
    int buffers_;
    int windows_;
    int throwAt_;
    int made_ = 0;
};

// Takes its time over each write, so that the next window is made meanwhile; fails the write
// numbered failAt as a full disk does.
class SlowSink : public std::streambuf {
public:
    explicit SlowSink(int failAt = -1) : failAt_(failAt) {}
    std::string written;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (writes_++ == failAt_) {
            Vek::noteWriteFailure("out.bin", ENOSPC);
            return 0;
        }
        written.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    int failAt_;
    int writes_ = 0;
};

TEST(VekCopyOverlapped, WritesEveryWindowInOrder)
{
    for (const int buffers : {2, 3, RingOfBuffers::kMaxBuffers}) {
        for (const int windows : {0, 1, 2, 3, 40}) {
            SCOPED_TRACE(testing::Message() << buffers << " buffers, " << windows << " windows");
            RingOfBuffers source(buffers, windows);
            SlowSink sink;
            bool ended = false;
            EXPECT_EQ(Vek::copyOverlapped(source, sink, &ended, static_cast<std::size_t>(buffers)), windows > 0);
            EXPECT_TRUE(ended);
            EXPECT_EQ(sink.written, RingOfBuffers::expected(windows));
        }
    }
}

TEST(VekCopyOverlapped, WritesWhatCameBeforeAnExceptionAndPassesOnAFailedWrite)
{
    for (const int buffers : {2, RingOfBuffers::kMaxBuffers}) {
        SCOPED_TRACE(buffers);
        const auto depth = static_cast<std::size_t>(buffers);
        RingOfBuffers damaged(buffers, 10, 5);
        SlowSink sink;
        bool ended = false;
        EXPECT_THROW(Vek::copyOverlapped(damaged, sink, &ended, depth), std::runtime_error);
        EXPECT_EQ(sink.written, RingOfBuffers::expected(5));

        // The write fails on the writer's thread; the error raised here still names file and reason.
        RingOfBuffers source(buffers, 10);
        SlowSink full(3);
        EXPECT_TRUE(Vek::copyOverlapped(source, full, &ended, depth));
        EXPECT_FALSE(ended);
        const Vek::WriteError error(__FILE__, __LINE__);
        EXPECT_EQ(error.path(), "out.bin");
        EXPECT_EQ(error.errorCode(), ENOSPC);
    }
}

} // namespace
