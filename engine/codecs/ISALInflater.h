// ISALInflater: raw deflate inflated by ISA-L block by block, with zlib for the blocks it must not take.
#pragma once

#include "Vekstreambuf.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <zlib.h>

struct inflate_state;

// Gives the same bytes and the same error texts as zlib alone. ISA-L reads every block whose header
// zlib's rules accept with complete codes (DeflateBlockHeader), once the member has 32 KiB of
// output: from there no distance can reach before its start, and ISA-L, whose output is not to be
// trusted up to an error, meets none. zlib reads the other blocks, from their first bit, with the
// last 32 KiB as its dictionary, and stops at their end. ISA-L is stopped at every block end by
// setting the final bit of the block it starts: each header passes here first.
class ISALInflater {
public:
    static constexpr std::size_t kBufferSize = 65536;

    enum class Result {
        Full,       // the buffer is full and there is more
        InputEnded, // the source ran dry before the end marker
        Ended,      // the end marker was read; unused bytes were left in the source's window
        Failed,     // corrupt data; message() says what zlib says
    };

    ISALInflater();
    ~ISALInflater();
    ISALInflater(const ISALInflater&) = delete;
    ISALInflater& operator=(const ISALInflater&) = delete;

    // Inflates into the buffer not handed out last (the one before it stays intact for the
    // history), taking the input from the window of input.
    Result inflate(Vek::basic_streambuf& input, char*& data, std::size_t& size);
    // Starts a new deflate stream (the next member), keeping the buffers and both inflaters.
    void restart();
    const std::string& message() const { return message_; }

private:
    class ZStream {
    public:
        ZStream();
        ~ZStream();
        ZStream(const ZStream&) = delete;
        ZStream& operator=(const ZStream&) = delete;
        z_stream stream{};
    };

    // Boundary -> Fast or Careful as the header allows; both -> Boundary at the end of a block
    // that is not the last, -> Ended at the last; -> Failed on corrupt data.
    enum class Mode {
        Boundary, // waits at the first bit of a block to choose who inflates it
        Fast,     // ISA-L inflates the block, marked final so that it stops at its end
        Careful,  // zlib inflates the block with Z_BLOCK, so that it stops at its end
        Tail,     // the input ended inside a block ISA-L read: zlib's last bytes go out (tail_)
        Dry,      // the input ended; nothing more comes
        Ended,    // the last block ended
        Failed,   // zlib met damage
    };

    void choose(Vek::basic_streambuf& input, char* out, std::size_t pos);
    void startFast(Vek::basic_streambuf& input, char* out, std::size_t pos, int headerBits);
    void startCareful(char* out, std::size_t pos);
    // zlib made ready for a new block, with the output before out + pos as its history.
    z_stream& resetZlib(const char* out, std::size_t pos);
    // The input ended inside a block ISA-L read: it leaves the symbols whose bits it holds
    // undecoded when they come packed with others that are cut off, so zlib reads the block's
    // header and those bits again, with the output before them as history.
    void finishFast(char* out, std::size_t pos);
    void emitTail(char* out, std::size_t& pos);
    // Each returns false when the source ran dry.
    bool runFast(Vek::basic_streambuf& input, char* out, std::size_t& pos);
    bool runCareful(Vek::basic_streambuf& input, char* out, std::size_t& pos);
    // The last min(32 KiB, memberOut_) bytes inflated before out + pos, in one piece.
    const unsigned char* history(const char* out, std::size_t pos, std::size_t& size);
    bool refill(Vek::basic_streambuf& input);

    std::unique_ptr<inflate_state> isal_;
    ZStream zlib_;
    std::array<std::unique_ptr<char[]>, 2> buffers_;
    std::unique_ptr<unsigned char[]> history_;
    int current_ = 1;
    std::size_t previousSize_ = 0;
    std::uint64_t memberOut_ = 0;
    Mode mode_ = Mode::Boundary;
    // Bits taken from the source but not yet inflated, the next one lowest; whole bytes among
    // them go to zlib through staged_.
    std::uint64_t pendingBits_ = 0;
    int pendingCount_ = 0;
    std::array<unsigned char, 8> staged_{};
    std::size_t stagedBegin_ = 0;
    std::size_t stagedEnd_ = 0;
    // The final bit of the block ISA-L inflates, before it was set.
    bool final_ = false;
    // The header of the block ISA-L inflates, as it came (at most 2.3 kbit), the first bit lowest.
    std::array<unsigned char, 320> header_{};
    int headerBits_ = 0;
    // What zlib made of the end of a block cut short, waiting for room, and where it leaves off.
    std::string tail_;
    std::size_t tailAt_ = 0;
    Mode afterTail_ = Mode::Dry;
    // zlib has primed bits to read before asking for input.
    bool fresh_ = false;
    // The last call filled the output: the inflater may hold more without new input.
    bool outputFull_ = false;
    bool inputEnded_ = false;
    // zlib leaves the unused bits of the last byte it took; they are this byte's high bits.
    unsigned char lastByte_ = 0;
    std::string message_;
};
