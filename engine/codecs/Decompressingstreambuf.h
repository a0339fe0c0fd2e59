// The plumbing that the XZ, Zstandard and bzip2 stream buffers share: the source's own windows
// as the library's input, a work buffer as the get area, streams one after the other.
#pragma once

#include "Vekstreambuf.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

// Reads every stream (frame) that follows the first directly, NUL padding between them allowed,
// into one output, as xz -d, zstd -d and bzip2 -d do. Ends at the first byte after a stream that
// starts no other one: such bytes are trailingData(), the NULs before them are consumed.
// Damage throws InternalError with the format's key and the library's text, once the bytes
// before it are handed out; an input that ends inside a stream throws "prematureeoferror".
// Damage that the format's own tool reports as a failed integrity check instead ends the data
// after the bytes before it: damaged() tells, and the rest of the source is left unread.
// Each window handed out stays unchanged until the kWindows-th underflow after it (the buffers
// take turns), so that a file can be written from the ones before while the next is decoded.
class Decompressingstreambuf : public std::streambuf {
public:
    static constexpr std::size_t kBufferSize = 1 << 18;
    // A few windows in flight ride out the moments when a write takes longer than a decode.
    static constexpr std::size_t kWindows = 4;

    ~Decompressingstreambuf() override;
    Decompressingstreambuf(const Decompressingstreambuf&) = delete;
    Decompressingstreambuf& operator=(const Decompressingstreambuf&) = delete;

    // Streams whose own check (CRC or hash) did not match what they gave.
    std::uint64_t checkFailures() const { return checkFailures_; }
    // Bytes other than NULs followed the last stream and started no other one.
    bool trailingData() const { return trailingData_; }
    // The data ended at damage that fails the stream's integrity: damage() is the library's text.
    bool damaged() const { return damaged_; }
    const std::string& damage() const { return error_; }
    // The error the damage is when the data must be whole (an archive cut by it).
    [[noreturn]] void throwDamage() const;

protected:
    // errorKey: the message key of the format's errors; magicSize: the bytes that tell a stream's start.
    Decompressingstreambuf(std::streambuf* source, const char* errorKey, std::size_t magicSize);

    enum class Step {
        More,        // give more input or room
        StreamEnd,   // the stream ended; its check matched
        CheckFailed, // the stream ended; its check did not match the data
        Failed,      // damage: error() tells what
        Damaged,     // damage the format counts as a failed integrity check: error() tells what
    };
    // Decodes from [in, inEnd) into [out, outEnd), moving both; inputEnded: no input will follow.
    virtual Step decode(const char*& in, const char* inEnd, char*& out, char* outEnd, bool inputEnded) = 0;
    // Makes the library ready for a new stream.
    virtual void startStream() = 0;
    virtual bool isMagic(const char* bytes) const = 0;

    std::string error_;

    int underflow() override;

private:
    // Reading: Unstarted -> Running on the first read; Running -> Between at a stream's end;
    // Between -> Running when another stream follows, -> Ended otherwise; Running -> Failed.
    enum class State {
        Unstarted, // waits for the first read
        Running,   // decodes the stream whose bytes come from the magic copy, then the windows
        Between,   // a stream ended: what follows decides
        Ended,     // no stream follows; the bytes after the last went back to the source
        Failed,    // met damage; every later read throws the same error
    };

    // Looks at what follows a stream; true when another one starts there.
    bool nextStream();
    [[noreturn]] void fail();

    std::streambuf* source_;
    const char* errorKey_;
    std::size_t magicSize_;
    Vek::basic_streambuf input_;
    State state_ = State::Unstarted;
    bool inputEnded_ = false;
    bool truncated_ = false;
    bool trailingData_ = false;
    bool damaged_ = false;
    std::uint64_t checkFailures_ = 0;
    // The first bytes of a stream after the first, read to see its magic; fed before the windows.
    std::string magic_;
    std::size_t magicUsed_ = 0;
    // kWindows buffers of kBufferSize, used in turn.
    std::unique_ptr<char[]> work_;
    std::size_t window_ = 0;
};
