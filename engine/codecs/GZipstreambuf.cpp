// GZipstreambuf: raw deflate over zlib, inflating when read and deflating when written.
#include "GZipstreambuf.h"

#include "VekCPU.h"
#include "VekError.h"

#ifdef VELBRIN_HAVE_ISAL
#include "ISALInflater.h"
#endif

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

constexpr int kWindowBits = -15; // raw deflate: no zlib header or trailer
constexpr int kMemoryLevel = 9;

} // namespace

GZipstreambuf::Inflater::Inflater()
{
    const int result = inflateInit2(&stream, kWindowBits);
    if (result != Z_OK)
        VEK_THROW(GZipError, zError(result));
}

GZipstreambuf::Inflater::~Inflater()
{
    inflateEnd(&stream);
}

GZipstreambuf::Deflater::Deflater(int level, int strategy)
{
    const int result = deflateInit2(&stream, level, Z_DEFLATED, kWindowBits, kMemoryLevel, strategy);
    if (result != Z_OK)
        VEK_THROW(GZipError, zError(result));
}

GZipstreambuf::Deflater::~Deflater()
{
    deflateEnd(&stream);
}

GZipstreambuf::GZipstreambuf(std::streambuf* target, int level, int strategy)
    : target_(target), level_(level), strategy_(strategy), work_(std::make_unique_for_overwrite<char[]>(kBufferSize))
{
#ifdef VELBRIN_HAVE_ISAL
    useISAL_ = Vek::cpuLevel() != Vek::CPULevel::Scalar;
#endif
    setg(nullptr, nullptr, nullptr);
    setp(work_.get(), work_.get() + kBufferSize);
}

GZipstreambuf::~GZipstreambuf()
{
    if (deflateState_ == DeflateState::Deflating || (deflateState_ == DeflateState::Idle && pptr() != pbase())) {
        // A destructor cannot report a failed write; sync() is where a writer learns of it.
        try {
            deflatePending(true);
        } catch (const Vek::Error&) {
        }
    }
}

void GZipstreambuf::restart()
{
    setg(nullptr, nullptr, nullptr);
    totalOut_ = 0;
    inputEnded_ = false;
    if (inflateState_ == InflateState::Unstarted)
        return;
    if (inflateState_ == InflateState::Failed)
        fail();
#ifdef VELBRIN_HAVE_ISAL
    if (isal_)
        isal_->restart();
    else
#endif
        inflateReset(&inflater_->stream);
    // The window taken now starts at the next member's deflate data.
    input_.attach(target_);
    inflateState_ = InflateState::Running;
}

int GZipstreambuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    setg(nullptr, nullptr, nullptr);
    switch (inflateState_) {
    case InflateState::Failed:
        fail();
    case InflateState::Ended:
        return traits_type::eof();
    case InflateState::Unstarted:
#ifdef VELBRIN_HAVE_ISAL
        if (useISAL_)
            isal_ = std::make_unique<ISALInflater>();
        else
#endif
            inflater_ = std::make_unique<Inflater>();
        input_.attach(target_);
        inflateState_ = InflateState::Running;
        break;
    case InflateState::Running:
        break;
    }
    if (useISAL_)
        return underflowISAL();

    z_stream& z = inflater_->stream;
    char* const out = work_.get();
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = kBufferSize;
    while (z.avail_out > 0) {
        if (input_.available() == 0 && !inputEnded_ && traits_type::eq_int_type(input_.refill(), traits_type::eof()))
            inputEnded_ = true;
        // With the input ended zlib is still asked: it may hold output for bytes it took (the
        // rest of a match that did not fit into the last buffer).
        const auto offered = inputEnded_ ? uInt{0} : static_cast<uInt>(std::min<std::size_t>(input_.available(), UINT_MAX));
        z.next_in = offered ? reinterpret_cast<Bytef*>(input_.gcur()) : Z_NULL;
        z.avail_in = offered;
        const uInt room = z.avail_out;
        result_ = inflate(&z, Z_NO_FLUSH);
        if (offered)
            input_.advance(offered - z.avail_in);
        if (result_ == Z_STREAM_END) {
            inflateState_ = InflateState::Ended;
            // Detaching gives the unused bytes back: the source stands at the trailer.
            input_.attach(nullptr);
            break;
        }
        const bool stuck = result_ == Z_BUF_ERROR && z.avail_in == offered && z.avail_out == room;
        // Cut short before its end marker: what was inflated is all there is.
        if (stuck && inputEnded_)
            break;
        if ((result_ != Z_OK && result_ != Z_BUF_ERROR) || stuck) {
            if (stuck)
                result_ = Z_DATA_ERROR;
            message_ = z.msg ? z.msg : zError(result_);
            inflateState_ = InflateState::Failed;
            // The bytes inflated before the damage are handed out first; the next read throws.
            break;
        }
    }

    const std::size_t produced = kBufferSize - z.avail_out;
    totalOut_ += produced;
    if (produced == 0) {
        if (inflateState_ == InflateState::Failed)
            fail();
        return traits_type::eof();
    }
    setg(out, out, out + produced);
    return traits_type::to_int_type(*gptr());
}

int GZipstreambuf::underflowISAL()
{
#ifdef VELBRIN_HAVE_ISAL
    if (inputEnded_)
        return traits_type::eof();
    char* data = nullptr;
    std::size_t produced = 0;
    switch (isal_->inflate(input_, data, produced)) {
    case ISALInflater::Result::Full:
        break;
    case ISALInflater::Result::InputEnded:
        // Cut short before its end marker: what was inflated is all there is.
        inputEnded_ = true;
        break;
    case ISALInflater::Result::Ended:
        inflateState_ = InflateState::Ended;
        // Detaching gives the unused bytes back: the source stands at the trailer.
        input_.attach(nullptr);
        break;
    case ISALInflater::Result::Failed:
        message_ = isal_->message();
        result_ = Z_DATA_ERROR;
        inflateState_ = InflateState::Failed;
        break;
    }
    totalOut_ += produced;
    if (produced == 0) {
        if (inflateState_ == InflateState::Failed)
            fail();
        return traits_type::eof();
    }
    setg(data, data, data + produced);
    return traits_type::to_int_type(*gptr());
#else
    return traits_type::eof();
#endif
}

int GZipstreambuf::overflow(int c)
{
    if (deflateState_ == DeflateState::Finished)
        return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        deflatePending(true);
        return 0;
    }
    deflatePending(false);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int GZipstreambuf::sync()
{
    // A stream being read has nothing to write; one that is written ends here, even when empty.
    if (deflateState_ == DeflateState::Finished || inflateState_ != InflateState::Unstarted)
        return 0;
    deflatePending(true);
    return target_->pubsync() == -1 ? -1 : 0;
}

void GZipstreambuf::deflatePending(bool finish)
{
    if (deflateState_ == DeflateState::Idle) {
        deflater_ = std::make_unique<Deflater>(level_, strategy_);
        output_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
        deflater_->stream.next_out = reinterpret_cast<Bytef*>(output_.get());
        deflater_->stream.avail_out = kBufferSize;
        deflateState_ = DeflateState::Deflating;
    }
    z_stream& z = deflater_->stream;
    z.next_in = reinterpret_cast<Bytef*>(pbase());
    z.avail_in = static_cast<uInt>(pptr() - pbase());
    const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
        if (z.avail_out == 0) {
            writeOut(kBufferSize);
            z.next_out = reinterpret_cast<Bytef*>(output_.get());
            z.avail_out = kBufferSize;
        }
        result_ = deflate(&z, flush);
        if (result_ == Z_STREAM_END)
            break;
        if (result_ != Z_OK && result_ != Z_BUF_ERROR) {
            message_ = z.msg ? z.msg : zError(result_);
            fail();
        }
        if (!finish && z.avail_in == 0)
            break;
    }
    if (!finish) {
        setp(work_.get(), work_.get() + kBufferSize);
        return;
    }
    // No put area from now on: later writes reach overflow, which refuses them.
    setp(nullptr, nullptr);
    deflateState_ = DeflateState::Finished;
    writeOut(kBufferSize - z.avail_out);
}

void GZipstreambuf::writeOut(std::size_t size)
{
    errno = 0;
    if (static_cast<std::size_t>(target_->sputn(output_.get(), static_cast<std::streamsize>(size))) == size)
        return;
    result_ = Z_ERRNO;
    errorNumber_ = errno ? errno : EIO;
    fail();
}

void GZipstreambuf::fail()
{
    if (result_ == Z_ERRNO)
        VEK_THROW(Vek::OSError, errorNumber_, "");
    VEK_THROW(GZipError, message_.empty() ? zError(result_) : message_);
}
