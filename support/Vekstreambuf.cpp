// The pass-through filter of every codec stream.
#include "Vekstreambuf.h"

#include "VekError.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace Vek {

using Access = StreambufAccess;

// Short writes are continued and EINTR is retried; on another error noteWriteFailure gets errno
// before false is returned.
bool writeAllTo(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            noteWriteFailure({}, errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t basic_streambuf::passTo(int fd, std::uint64_t n)
{
    // A held one_ byte came from a source without a buffer, which cannot pass anything, so the
    // caller reads the usual way.
    if (!source_ || unbuffered_)
        return -1;
    if (gptr() < egptr()) {
        // Only the bytes still in the window go here: with 10 left and n at 100, 10 are written
        // and 10 returned; the caller asks again for the rest.
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(n, available()));
        if (!writeAllTo(fd, gptr(), size))
            VEK_THROW(WriteError);
        advance(size);
        return static_cast<std::int64_t>(size);
    }
    auto* direct = dynamic_cast<DirectSource*>(source_);
    if (direct == nullptr)
        return -1;
    // The source's window is used up too: it learns so before it passes what follows.
    giveBack();
    const std::int64_t passed = direct->passTo(fd, n);
    // The source's get pointer now stands past what it passed; the window is taken up again from
    // there.
    takeGet();
    return passed;
}

basic_streambuf::basic_streambuf(std::streambuf* source)
{
    attach(source);
}

basic_streambuf::~basic_streambuf()
{
    giveBack();
}

void basic_streambuf::attach(std::streambuf* source)
{
    giveBack();
    // Areas are emptied first, so that without a source the filter shows nothing and underflow and
    // overflow give EOF.
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    source_ = source;
    if (source_) {
        takeGet();
        takePut();
    }
}

void basic_streambuf::giveBack()
{
    if (!source_)
        return;
    if (unbuffered_) {
        // one_ was taken out of the source with sbumpc; when it was not read, it is put back so
        // the source does not lose it.
        if (gptr() < egptr())
            source_->sputbackc(one_);
        unbuffered_ = false;
        setg(nullptr, nullptr, nullptr);
    } else if (eback() != nullptr) {
        // The window is the source's own area: its read position becomes ours.
        Access::setGet(source_, Access::gbegin(source_), gptr(), Access::gend(source_));
    }
    // Bytes written into the window become the source's once its put pointer is moved over them.
    if (pbase() != nullptr && pptr() != Access::pcur(source_))
        Access::setPutPosition(source_, pptr());
}

void basic_streambuf::takeGet()
{
    char* cur = Access::gcur(source_);
    // eback is set to the current position, so gptr minus eback counts what was handed out since
    // the window was taken.
    setg(cur, cur, Access::gend(source_));
}

void basic_streambuf::takePut()
{
    char* cur = Access::pcur(source_);
    char* end = Access::pend(source_);
    setp(cur, end);
}

int basic_streambuf::underflow()
{
    if (!source_)
        return traits_type::eof();
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    giveBack();
    // sgetc lets the source fill its own buffer without consuming anything; the window is then its
    // fresh area.
    const int c = source_->sgetc();
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        setg(nullptr, nullptr, nullptr);
        return c;
    }
    if (Access::gcur(source_) == Access::gend(source_)) {
        // A source without a buffer: hold its next byte ourselves.
        one_ = traits_type::to_char_type(source_->sbumpc());
        unbuffered_ = true;
        setg(&one_, &one_, &one_ + 1);
        return c;
    }
    takeGet();
    return c;
}

int basic_streambuf::uflow()
{
    const int c = underflow();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        gbump(1);
    return c;
}

int basic_streambuf::overflow(int c)
{
    if (!source_)
        return traits_type::eof();
    // With c at EOF this only hands the written bytes over, as flush and sync need; otherwise
    // sputc may make the source empty its buffer, and takePut shows its new free area.
    if (pbase() != nullptr && pptr() != Access::pcur(source_))
        Access::setPutPosition(source_, pptr());
    int result = 0;
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        result = traits_type::eq_int_type(source_->sputc(traits_type::to_char_type(c)), traits_type::eof())
                     ? traits_type::eof()
                     : c;
    }
    takePut();
    return result;
}

int basic_streambuf::sync()
{
    if (!source_)
        return -1;
    if (traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof()))
        return -1;
    return source_->pubsync();
}

basic_streambuf::pos_type basic_streambuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which)
{
    if (!source_)
        return pos_type(off_type(-1));
    giveBack();
    // Areas are emptied before the seek so that a failed seek shows nothing of the old position;
    // the next access takes the source's areas again through underflow or overflow.
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    const pos_type result = source_->pubseekoff(off, dir, which);
    if (result != pos_type(off_type(-1))) {
        takeGet();
        takePut();
    }
    return result;
}

basic_streambuf::pos_type basic_streambuf::seekpos(pos_type pos, std::ios_base::openmode which)
{
    if (!source_)
        return pos_type(off_type(-1));
    // As in seekoff, the source learns the read and write positions before it seeks.
    giveBack();
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    const pos_type result = source_->pubseekpos(pos, which);
    if (result != pos_type(off_type(-1))) {
        takeGet();
        takePut();
    }
    return result;
}

} // namespace Vek
