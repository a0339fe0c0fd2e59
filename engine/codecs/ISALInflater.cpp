// ISALInflater: ISA-L for the blocks zlib's rules and ISA-L read alike, zlib for the rest.
#include "ISALInflater.h"

#include "DeflateBlockHeader.h"
#include "VekError.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>

#include <isa-l/igzip_lib.h>

namespace {

constexpr std::size_t kWindow = 32768;
constexpr int kWindowBits = -15; // raw deflate: no zlib header or trailer

std::uint64_t lowBits(std::uint64_t bits, int count)
{
    return count == 0 ? 0 : bits & (~std::uint64_t{0} >> (64 - count));
}

// ISA-L inflates only blocks that zlib's rules accept, after the first 32 KiB: an error there
// means the two disagree on valid data. The texts are zlib's nearest ones.
const char* isalMessage(int result)
{
    switch (result) {
    case ISAL_INVALID_LOOKBACK:
        return "invalid distance too far back";
    case ISAL_INVALID_SYMBOL:
        return "invalid literal/length code";
    default:
        return "invalid block type";
    }
}

} // namespace

ISALInflater::ZStream::ZStream()
{
    const int result = inflateInit2(&stream, kWindowBits);
    if (result != Z_OK)
        VEK_THROW(GZipError, zError(result));
}

ISALInflater::ZStream::~ZStream()
{
    inflateEnd(&stream);
}

ISALInflater::ISALInflater() : isal_(std::make_unique<inflate_state>())
{
    isal_inflate_init(isal_.get());
    for (auto& buffer : buffers_)
        buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
}

ISALInflater::~ISALInflater() = default;

void ISALInflater::restart()
{
    previousSize_ = 0;
    memberOut_ = 0;
    mode_ = Mode::Boundary;
    pendingBits_ = 0;
    pendingCount_ = 0;
    stagedBegin_ = stagedEnd_ = 0;
    fresh_ = outputFull_ = inputEnded_ = false;
}

bool ISALInflater::refill(Vek::basic_streambuf& input)
{
    if (input.available() > 0)
        return true;
    if (inputEnded_ || std::char_traits<char>::eq_int_type(input.refill(), std::char_traits<char>::eof())) {
        inputEnded_ = true;
        return false;
    }
    return true;
}

ISALInflater::Result ISALInflater::inflate(Vek::basic_streambuf& input, char*& data, std::size_t& size)
{
    current_ ^= 1;
    char* const out = buffers_[static_cast<std::size_t>(current_)].get();
    data = out;
    std::size_t pos = 0;
    bool more = true;
    while (more && pos < kBufferSize) {
        switch (mode_) {
        case Mode::Boundary:
            choose(input, out, pos);
            break;
        case Mode::Fast:
            more = runFast(input, out, pos);
            break;
        case Mode::Careful:
            more = runCareful(input, out, pos);
            break;
        case Mode::Tail:
            emitTail(out, pos);
            break;
        case Mode::Dry:
            more = false;
            break;
        case Mode::Ended:
        case Mode::Failed:
            more = false;
            break;
        }
    }
    size = pos;
    previousSize_ = pos;
    if (mode_ == Mode::Ended)
        return Result::Ended;
    if (mode_ == Mode::Failed)
        return Result::Failed;
    return pos == kBufferSize ? Result::Full : Result::InputEnded;
}

void ISALInflater::choose(Vek::basic_streambuf& input, char* out, std::size_t pos)
{
    // Before 32 KiB a distance may reach before the start, and ISA-L's output up to that error
    // is not zlib's.
    if (memberOut_ < kWindow) {
        startCareful(out, pos);
        return;
    }
    refill(input);
    bool final = false;
    int headerBits = 0;
    const auto verdict = DeflateBlockHeader::read(pendingBits_, pendingCount_,
                                                  reinterpret_cast<const unsigned char*>(input.gcur()),
                                                  input.available(), final, &headerBits);
    // A header across two windows goes to zlib too, which takes it byte by byte.
    if (verdict == DeflateBlockHeader::Verdict::Fast && headerBits <= static_cast<int>(8 * sizeof header_))
        startFast(input, out, pos, headerBits);
    else
        startCareful(out, pos);
}

const unsigned char* ISALInflater::history(const char* out, std::size_t pos, std::size_t& size)
{
    size = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, memberOut_));
    if (pos >= size)
        return reinterpret_cast<const unsigned char*>(out + pos - size);
    // The rest is at the end of the buffer handed out before, which every fill but the last fills.
    const std::size_t before = size - pos;
    assert(before <= previousSize_);
    if (!history_)
        history_ = std::make_unique_for_overwrite<unsigned char[]>(kWindow);
    const char* previous = buffers_[static_cast<std::size_t>(current_ ^ 1)].get();
    std::memcpy(history_.get(), previous + previousSize_ - before, before);
    std::memcpy(history_.get() + before, out, pos);
    return history_.get();
}

void ISALInflater::startFast(Vek::basic_streambuf& input, char* out, std::size_t pos, int headerBits)
{
    // Kept as it came, for zlib should the input end inside the block.
    {
        header_.fill(0);
        std::uint64_t bits = lowBits(pendingBits_, pendingCount_);
        int count = pendingCount_;
        const auto* next = reinterpret_cast<const unsigned char*>(input.gcur());
        for (int at = 0; at < headerBits; at += 8) {
            while (count < 8) {
                bits |= std::uint64_t{*next++} << count;
                count += 8;
            }
            header_[static_cast<std::size_t>(at / 8)] = static_cast<unsigned char>(lowBits(bits, std::min(8, headerBits - at)));
            bits >>= 8;
            count -= 8;
        }
        headerBits_ = headerBits;
    }
    inflate_state& state = *isal_;
    isal_inflate_reset(&state);
    state.crc_flag = ISAL_DEFLATE;
    state.hist_bits = 0;
    std::size_t size = 0;
    const unsigned char* dictionary = history(out, pos, size);
    if (size > 0 && isal_inflate_set_dict(&state, const_cast<unsigned char*>(dictionary),
                                          static_cast<std::uint32_t>(size)) != ISAL_DECOMP_OK) {
        startCareful(out, pos);
        return;
    }
    if (pendingCount_ == 0) {
        // The header was read whole from the window, so its first byte is there.
        pendingBits_ = static_cast<unsigned char>(*input.gcur());
        pendingCount_ = 8;
        input.advance(1);
    }
    final_ = (pendingBits_ & 1) != 0;
    state.read_in = pendingBits_ | 1;
    state.read_in_length = pendingCount_;
    pendingBits_ = 0;
    pendingCount_ = 0;
    outputFull_ = false;
    mode_ = Mode::Fast;
}

bool ISALInflater::runFast(Vek::basic_streambuf& input, char* out, std::size_t& pos)
{
    inflate_state& state = *isal_;
    if (input.available() == 0 && !outputFull_ && !refill(input)) {
        finishFast(out, pos);
        return true;
    }
    const auto offered = static_cast<std::uint32_t>(std::min<std::size_t>(input.available(), UINT32_MAX));
    state.next_in = reinterpret_cast<std::uint8_t*>(input.gcur());
    state.avail_in = offered;
    state.next_out = reinterpret_cast<std::uint8_t*>(out + pos);
    state.avail_out = static_cast<std::uint32_t>(kBufferSize - pos);
    const std::uint32_t room = state.avail_out;
    const int result = isal_inflate(&state);
    const std::size_t taken = offered - state.avail_in;
    const std::size_t produced = room - state.avail_out;
    input.advance(taken);
    pos += produced;
    memberOut_ += produced;
    outputFull_ = state.avail_out == 0;
    if (result < 0) {
        message_ = isalMessage(result);
        mode_ = Mode::Failed;
        return false;
    }
    if (state.block_state == ISAL_BLOCK_FINISH) {
        // ISA-L reads whole bytes ahead into its bit buffer: they go back to the window they came
        // from, so that the next block or the trailer starts there.
        const int wholeBytes = state.read_in_length / 8;
        const auto consumed = static_cast<std::size_t>(input.gcur() - input.gbegin());
        const int back = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(wholeBytes), consumed));
        input.setGetPosition(input.gcur() - back);
        pendingCount_ = state.read_in_length - 8 * back;
        pendingBits_ = lowBits(state.read_in, pendingCount_);
        outputFull_ = false;
        mode_ = final_ ? Mode::Ended : Mode::Boundary;
        return true;
    }
    if (taken == 0 && produced == 0 && offered > 0) {
        // Neither input taken nor output made: nothing will change with more calls.
        message_ = zError(Z_DATA_ERROR);
        mode_ = Mode::Failed;
        return false;
    }
    return true;
}

z_stream& ISALInflater::resetZlib(const char* out, std::size_t pos)
{
    z_stream& z = zlib_.stream;
    inflateReset(&z);
    std::size_t size = 0;
    const unsigned char* dictionary = history(out, pos, size);
    if (size > 0)
        inflateSetDictionary(&z, dictionary, static_cast<uInt>(size));
    return z;
}

void ISALInflater::finishFast(char* out, std::size_t pos)
{
    // The header, then the bits ISA-L holds: a bit string, the first bit lowest.
    const inflate_state& state = *isal_;
    std::string bits(static_cast<std::size_t>((headerBits_ + state.read_in_length + 7) / 8), '\0');
    int total = 0;
    const auto append = [&](std::uint64_t value, int count) {
        for (int i = 0; i < count; ++i, ++total) {
            if ((value >> i) & 1)
                bits[static_cast<std::size_t>(total / 8)] |= static_cast<char>(1 << (total % 8));
        }
    };
    for (int at = 0; at < headerBits_; at += 8)
        append(header_[static_cast<std::size_t>(at / 8)], std::min(8, headerBits_ - at));
    append(state.read_in, state.read_in_length);

    z_stream& z = resetZlib(out, pos);
    // zlib takes bytes: the odd bits at the front go in primed, the rest as whole bytes.
    const int odd = total % 8;
    std::string bytes;
    for (int at = odd; at < total; at += 8) {
        unsigned value = 0;
        for (int i = 0; i < 8; ++i)
            value |= ((static_cast<unsigned char>(bits[static_cast<std::size_t>((at + i) / 8)]) >> ((at + i) % 8)) & 1u) << i;
        bytes += static_cast<char>(value);
    }
    unsigned front = 0;
    for (int i = 0; i < odd; ++i)
        front |= ((static_cast<unsigned char>(bits[0]) >> i) & 1u) << i;
    if (odd > 0)
        inflatePrime(&z, odd, static_cast<int>(front));

    tail_.clear();
    tailAt_ = 0;
    afterTail_ = Mode::Dry;
    z.next_in = reinterpret_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
        char chunk[4096];
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        const uInt offered = z.avail_in;
        int result = ::inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = sizeof chunk - z.avail_out;
        tail_.append(chunk, produced);
        if (result == Z_STREAM_END) {
            afterTail_ = Mode::Ended;
            break;
        }
        const bool stuck = result == Z_BUF_ERROR && z.avail_in == offered && produced == 0;
        if (stuck)
            break;
        if (result != Z_OK && result != Z_BUF_ERROR) {
            message_ = z.msg ? z.msg : zError(result);
            afterTail_ = Mode::Failed;
            break;
        }
    }
    mode_ = Mode::Tail;
}

void ISALInflater::emitTail(char* out, std::size_t& pos)
{
    const std::size_t n = std::min(tail_.size() - tailAt_, kBufferSize - pos);
    std::memcpy(out + pos, tail_.data() + tailAt_, n);
    tailAt_ += n;
    pos += n;
    memberOut_ += n;
    if (tailAt_ == tail_.size())
        mode_ = afterTail_;
}

void ISALInflater::startCareful(char* out, std::size_t pos)
{
    z_stream& z = resetZlib(out, pos);
    // zlib holds at most 32 bits, so the whole bytes among the pending bits become input.
    const int partial = pendingCount_ % 8;
    if (partial > 0)
        inflatePrime(&z, partial, static_cast<int>(lowBits(pendingBits_, partial)));
    stagedBegin_ = 0;
    stagedEnd_ = 0;
    for (int bit = partial; bit < pendingCount_; bit += 8)
        staged_[stagedEnd_++] = static_cast<unsigned char>(pendingBits_ >> bit);
    pendingBits_ = 0;
    pendingCount_ = 0;
    fresh_ = true;
    outputFull_ = false;
    mode_ = Mode::Careful;
}

bool ISALInflater::runCareful(Vek::basic_streambuf& input, char* out, std::size_t& pos)
{
    z_stream& z = zlib_.stream;
    const bool staged = stagedBegin_ < stagedEnd_;
    if (!staged && input.available() == 0 && !outputFull_) {
        // Primed bits may hold a whole header, or damage that zlib reports without more input.
        if (!refill(input) && !fresh_)
            return false;
    }
    unsigned char* in = staged ? staged_.data() + stagedBegin_ : reinterpret_cast<unsigned char*>(input.gcur());
    const auto offered =
        static_cast<uInt>(staged ? stagedEnd_ - stagedBegin_ : std::min<std::size_t>(input.available(), UINT_MAX));
    z.next_in = in;
    z.avail_in = offered;
    z.next_out = reinterpret_cast<Bytef*>(out + pos);
    z.avail_out = static_cast<uInt>(kBufferSize - pos);
    const uInt room = z.avail_out;
    int result = ::inflate(&z, Z_BLOCK);
    const bool wasFresh = fresh_;
    fresh_ = false;
    const std::size_t taken = offered - z.avail_in;
    const std::size_t produced = room - z.avail_out;
    if (taken > 0)
        lastByte_ = in[taken - 1];
    if (staged)
        stagedBegin_ += taken;
    else
        input.advance(taken);
    pos += produced;
    memberOut_ += produced;
    outputFull_ = z.avail_out == 0;
    if (result == Z_STREAM_END) {
        mode_ = Mode::Ended;
        return true;
    }
    const bool stuck = result == Z_BUF_ERROR && taken == 0 && produced == 0 && offered > 0;
    if ((result != Z_OK && result != Z_BUF_ERROR) || stuck) {
        if (stuck)
            result = Z_DATA_ERROR;
        message_ = z.msg ? z.msg : zError(result);
        mode_ = Mode::Failed;
        return false;
    }
    if ((z.data_type & 128) != 0 && (z.data_type & 64) != 0) {
        // Z_BLOCK stops after the last block before zlib looks at its final bit.
        mode_ = Mode::Ended;
        return true;
    }
    if ((z.data_type & 128) != 0) {
        // At the end of a block that is not the last: the unused bits of the last byte taken,
        // then any staged bytes, start the next one.
        pendingCount_ = z.data_type & 7;
        pendingBits_ = pendingCount_ ? lastByte_ >> (8 - pendingCount_) : 0;
        for (; stagedBegin_ < stagedEnd_; ++stagedBegin_, pendingCount_ += 8)
            pendingBits_ |= std::uint64_t{staged_[stagedBegin_]} << pendingCount_;
        mode_ = Mode::Boundary;
        return true;
    }
    if (wasFresh && offered == 0 && produced == 0)
        return !inputEnded_;
    return true;
}
