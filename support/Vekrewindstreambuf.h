// The recording filter that lets format detection read the start of an input several times.
#pragma once

#include "Vekstreambuf.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Vek {

class rewindstreambuf : public std::streambuf, public DirectSource {
public:
    // Recorded bytes beyond this many are kept in an unnamed temporary file, so that a test that
    // reads far (a long text without an empty line) does not hold the input in memory.
    static constexpr std::size_t kMemoryLimit = 4 << 20;

    explicit rewindstreambuf(std::streambuf* source, std::size_t memoryLimit = kMemoryLimit);
    ~rewindstreambuf() override;
    rewindstreambuf(const rewindstreambuf&) = delete;
    rewindstreambuf& operator=(const rewindstreambuf&) = delete;

    // Shows the input again from the point of construction (only while recording).
    void rewind();
    // Rewinds a last time and records nothing more.
    void stopRecording();
    // After stopRecording: the recorded bytes not yet read again, which the caller takes over;
    // reading goes on after them.
    std::string takeReplay();
    // After stopRecording: puts text, the bytes read last, back in front of what is still to be
    // read (a reader that went past its object gives back what belongs to the next one). It
    // counts as recorded bytes not yet read again.
    void unread(std::string_view text);
    // How many recorded bytes have not been read again yet.
    std::uint64_t replayLeft() const;
    bool recording() const { return recording_; }
    // Only once recording has stopped and the replay is read: the source passes its bytes.
    std::int64_t passTo(int fd, std::uint64_t n) override;
    // After stopRecording: how many bytes have been read since (replayed ones included).
    std::uint64_t taken() const { return taken_ + static_cast<std::uint64_t>(gptr() - eback()); }
    // Bytes recorded so far (those handed out since the last refill not counted).
    std::uint64_t recordedSize() const { return recorded_.size() + spillSize_; }

protected:
    int underflow() override;

private:
    void record(const char* data, std::size_t size);
    void forget();
    // Shows recorded bytes from replayOffset_ on; false when they are all shown.
    bool showRecorded();

    Vek::basic_streambuf inner_;
    std::size_t memoryLimit_;
    // The get area shows recorded (or given back) bytes rather than the source's window.
    bool replaying_ = false;
    bool recording_ = true;
    std::string recorded_;
    // Bytes given back by unread, shown before the rest of the replay.
    std::string returned_;
    int spill_ = -1;
    std::uint64_t spillSize_ = 0;
    // Where the next replayed window starts, counted from the first recorded byte.
    std::uint64_t replayOffset_ = 0;
    std::unique_ptr<char[]> spillWindow_;
    // Bytes read since recording stopped, windows before the current one; every window starts
    // with its get pointer at its beginning.
    std::uint64_t taken_ = 0;
};

} // namespace Vek
