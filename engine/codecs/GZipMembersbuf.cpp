// GZipMembersbuf: every member of a GZip file read as one stream, each trailer checked.
#include "GZipMembersbuf.h"

#include "GZip.h"
#include "VekError.h"
#include "Vekbstreambuf.h"

namespace {

constexpr int kID1 = 0x1F;

} // namespace

GZipMembersbuf::GZipMembersbuf(std::streambuf* source) : source_(source), body_(source)
{
    window_.attach(&body_);
    setg(nullptr, nullptr, nullptr);
}

GZipMembersbuf::~GZipMembersbuf()
{
    // Only while our area is still the inflater's window: after an error between members it is
    // gone, and a reader above may have given back a position from an earlier one.
    if (window_.gbegin() != nullptr && eback() == window_.gcur() && gptr() >= eback() && gptr() <= window_.gend())
        window_.advance(static_cast<std::size_t>(gptr() - eback()));
}

int GZipMembersbuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // Every window is taken whole before the next: it goes into the member's CRC at once.
    const auto taken = static_cast<std::size_t>(gptr() - eback());
    crc_.update(eback(), taken);
    memberSize_ += taken;
    window_.advance(taken);
    // Empty at the old window's end, not null: a reader above that is given back its position
    // after an error here must find it inside our get area.
    setg(egptr(), egptr(), egptr());
    while (!ended_) {
        if (!traits_type::eq_int_type(window_.refill(), traits_type::eof())) {
            setg(window_.gcur(), window_.gcur(), window_.gend());
            return traits_type::to_int_type(*gptr());
        }
        if (!nextMember())
            ended_ = true;
    }
    return traits_type::eof();
}

bool GZipMembersbuf::nextMember()
{
    // The inflater gave back the bytes it did not use: the trailer is next in the source. A
    // deflate stream cut short leaves too little for it.
    window_.attach(nullptr);
    Vek::bstreambuf trailer(source_, Vek::bstreambuf::ByteOrder::LittleEndian);
    const std::uint32_t storedCRC = trailer.read32();
    const std::uint32_t storedSize = trailer.read32();
    if (storedCRC != crc_.value() || storedSize != static_cast<std::uint32_t>(memberSize_))
        trailerMismatch_ = true;

    const int next = source_->sgetc();
    if (traits_type::eq_int_type(next, traits_type::eof()) || next == 0)
        return false;
    GZip::Header header;
    const GZip::HeaderStatus status = next == kID1 ? GZip::readHeader(*source_, header) : GZip::HeaderStatus::Foreign;
    if (status == GZip::HeaderStatus::Truncated)
        VEK_THROW(Vek::InternalError, "prematureeoferror");
    // Bytes that only start like a member are not one; like gzip, we stop there.
    if (status == GZip::HeaderStatus::Foreign) {
        trailingData_ = true;
        return false;
    }
    body_.restart();
    crc_ = Vek::CRC32();
    memberSize_ = 0;
    window_.attach(&body_);
    return true;
}
