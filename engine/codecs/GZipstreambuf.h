// GZipstreambuf: inflates a raw deflate stream when read, deflates what is written to it.
#pragma once

#include "Vekstreambuf.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

#include <zlib.h>

class ISALInflater;

// Knows nothing of the GZip header and trailer: the GZip decoder reads those around it.
// Reading borrows the source's windows as zlib's input, so the bytes after the end of the deflate
// stream (the GZip trailer) are given back to the source, to be read from it directly.
// Where the build has ISA-L and the processor level is above Scalar (VELBRIN_CPU=scalar), reading
// goes through ISALInflater, which gives the same bytes and errors faster; zlib does the rest.
class GZipstreambuf : public std::streambuf {
public:
    static constexpr std::size_t kBufferSize = 65536;

    explicit GZipstreambuf(std::streambuf* target, int level = Z_DEFAULT_COMPRESSION,
                           int strategy = Z_DEFAULT_STRATEGY);
    // Finishes a deflate stream that was written to and not yet finished.
    ~GZipstreambuf() override;
    GZipstreambuf(const GZipstreambuf&) = delete;
    GZipstreambuf& operator=(const GZipstreambuf&) = delete;

    // The end marker of the deflate stream was read: its last byte is the last one taken.
    bool ended() const { return inflateState_ == InflateState::Ended; }
    // Bytes inflated since construction or the last restart.
    std::uint64_t totalOut() const { return totalOut_; }
    // Starts reading a new deflate stream at the target's current position (the next member of
    // a GZip file), keeping the buffers and the inflater.
    void restart();

protected:
    int underflow() override;
    int overflow(int c) override;
    int sync() override;

private:
    // Each owns a zlib stream and ends it when it goes; construction throws GZipError when zlib
    // refuses.
    class Inflater {
    public:
        Inflater();
        ~Inflater();
        Inflater(const Inflater&) = delete;
        Inflater& operator=(const Inflater&) = delete;
        z_stream stream{};
    };
    class Deflater {
    public:
        Deflater(int level, int strategy);
        ~Deflater();
        Deflater(const Deflater&) = delete;
        Deflater& operator=(const Deflater&) = delete;
        z_stream stream{};
    };

    // Reading: Unstarted -> Running on the first underflow; Running -> Ended at the end marker,
    // Running -> Failed on corrupt data; Ended -> Running by restart(). A deflate stream cut short
    // stays Running with its input ended.
    enum class InflateState {
        Unstarted, // waits for the first read to make the inflater
        Running,   // inflates the source's windows into the work buffer
        Ended,     // saw the end marker; the bytes after it went back to the source
        Failed,    // met corrupt data; every later read throws the same error
    };

    // Writing: Idle -> Deflating on the first flush of the put area; Deflating -> Finished by
    // overflow(EOF), sync or destruction.
    enum class DeflateState {
        Idle,      // nothing deflated yet
        Deflating, // compressed bytes may be waiting in the output buffer
        Finished,  // the end marker is written; further writes are refused
    };

    // Deflates the put area; with finish, ends the stream. Throws when the target refuses bytes.
    void deflatePending(bool finish);
    void writeOut(std::size_t size);
    [[noreturn]] void fail();
    int underflowISAL();

    std::streambuf* target_;
    // Attached only while inflating, so that writing never leaves a stale window on the target.
    Vek::basic_streambuf input_;
    int level_;
    int strategy_;
    InflateState inflateState_ = InflateState::Unstarted;
    DeflateState deflateState_ = DeflateState::Idle;
    // The last zlib result, kept so that a failed stream fails again with the same text.
    int result_ = Z_OK;
    std::string message_;
    int errorNumber_ = 0;
    bool inputEnded_ = false;
    std::uint64_t totalOut_ = 0;
    std::unique_ptr<char[]> work_;
    std::unique_ptr<char[]> output_;
    std::unique_ptr<Inflater> inflater_;
    std::unique_ptr<Deflater> deflater_;
    // Chosen at construction; made on the first read.
    bool useISAL_ = false;
#ifdef VELBRIN_HAVE_ISAL
    std::unique_ptr<ISALInflater> isal_;
#endif
};
