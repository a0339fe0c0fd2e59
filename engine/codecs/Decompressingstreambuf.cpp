// The plumbing that the XZ, Zstandard and bzip2 stream buffers share.
#include "Decompressingstreambuf.h"

#include "VekError.h"

// work_ holds kWindows windows of kBufferSize bytes (4 × 256 KiB), left uninitialized because only
// decoded bytes are ever handed out.
Decompressingstreambuf::Decompressingstreambuf(std::streambuf* source, const char* errorKey, std::size_t magicSize)
    : source_(source), errorKey_(errorKey), magicSize_(magicSize),
      work_(std::make_unique_for_overwrite<char[]>(kWindows * kBufferSize))
{
    // An empty get area sends the first read to underflow.
    setg(nullptr, nullptr, nullptr);
}

Decompressingstreambuf::~Decompressingstreambuf() = default;

int Decompressingstreambuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // The get area is emptied before anything can throw, so no read sees stale bytes.
    setg(nullptr, nullptr, nullptr);
    if (state_ == State::Failed)
        fail();
    if (state_ == State::Ended)
        return traits_type::eof();
    // The first stream reads straight from the source: magic_ is still empty, so fromMagic is
    // false.
    if (state_ == State::Unstarted) {
        startStream();
        input_.attach(source_);
        state_ = State::Running;
    }

    // window_ starts at 0, so the first fill uses window 1; a window is written again only
    // kWindows underflows after it was handed out.
    window_ = (window_ + 1) % kWindows;
    char* const begin = work_.get() + window_ * kBufferSize;
    char* out = begin;
    char* const outEnd = begin + kBufferSize;
    while (out < outEnd && state_ != State::Ended && state_ != State::Failed) {
        if (state_ == State::Between) {
            if (nextStream())
                continue;
            break;
        }
        const bool fromMagic = magicUsed_ < magic_.size();
        // The source's window is refilled only once it is used up; eof there sets inputEnded_.
        if (!fromMagic && input_.available() == 0 && !inputEnded_ &&
            traits_type::eq_int_type(input_.refill(), traits_type::eof()))
            inputEnded_ = true;
        const char* in = fromMagic ? magic_.data() + magicUsed_ : input_.gcur();
        const char* inEnd = fromMagic ? magic_.data() + magic_.size() : in + (inputEnded_ ? 0 : input_.available());
        const char* const inStart = in;
        char* const outStart = out;
        // Input counts as ended only when not reading the magic copy, since the source's bytes
        // still follow it.
        const Step step = decode(in, inEnd, out, outEnd, inputEnded_ && !fromMagic);
        const auto used = static_cast<std::size_t>(in - inStart);
        if (fromMagic)
            magicUsed_ += used;
        else
            input_.advance(used);
        switch (step) {
        case Step::More:
            // With the input ended and nothing moving, the stream was cut short.
            if (inputEnded_ && !fromMagic && used == 0 && out == outStart) {
                truncated_ = true;
                state_ = State::Failed;
            }
            break;
        // A failed check is counted, then handled like a stream that ended well.
        case Step::CheckFailed:
            ++checkFailures_;
            [[fallthrough]];
        case Step::StreamEnd:
            state_ = State::Between;
            break;
        case Step::Failed:
            state_ = State::Failed;
            break;
        case Step::Damaged:
            // Nothing after damage can be trusted to start a stream: the data ends here.
            damaged_ = true;
            // Detaching input leaves the rest of the source unread.
            input_.attach(nullptr);
            state_ = State::Ended;
            break;
        }
    }
    // The bytes decoded before damage are handed out first; the next read throws.
    if (out == begin) {
        if (state_ == State::Failed)
            fail();
        return traits_type::eof();
    }
    setg(begin, begin, out);
    return traits_type::to_int_type(*gptr());
}

bool Decompressingstreambuf::nextStream()
{
    // The rest of the magic copy, if a stream ended inside it, is what follows.
    const std::string rest = magic_.substr(magicUsed_);
    magic_.clear();
    magicUsed_ = 0;
    input_.attach(nullptr);
    if (rest.empty()) {
        // NUL padding between streams is consumed, then up to magicSize_ bytes are taken as the
        // candidate magic.
        while (source_->sgetc() == 0)
            source_->sbumpc();
        while (magic_.size() < magicSize_ && !traits_type::eq_int_type(source_->sgetc(), traits_type::eof()))
            magic_.push_back(traits_type::to_char_type(source_->sbumpc()));
    } else {
        magic_ = rest;
    }
    if (magic_.empty()) {
        state_ = State::Ended;
        return false;
    }
    // Too few bytes, or bytes that start no stream, end the data as trailingData; those bytes have
    // already left the source.
    if (magic_.size() < magicSize_ || !isMagic(magic_.data())) {
        magic_.clear();
        trailingData_ = true;
        state_ = State::Ended;
        return false;
    }
    startStream();
    input_.attach(source_);
    inputEnded_ = false;
    state_ = State::Running;
    return true;
}

void Decompressingstreambuf::throwDamage() const
{
    VEK_THROW(Vek::InternalError, errorKey_, error_);
}

void Decompressingstreambuf::fail()
{
    // A cut input gives the general key; damage gives the format's key with the library's text.
    if (truncated_)
        VEK_THROW(Vek::InternalError, "prematureeoferror");
    VEK_THROW(Vek::InternalError, errorKey_, error_);
}
