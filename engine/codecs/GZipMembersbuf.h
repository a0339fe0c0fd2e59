// GZipMembersbuf: every member of a GZip file read as one stream, each trailer checked.
#pragma once

#include "GZipstreambuf.h"
#include "VekCRC32.h"
#include "Vekstreambuf.h"

#include <streambuf>

// Starts where the first member's deflate data starts (its header already read). At the end of
// each member it reads the trailer and, when another member follows directly (pigz, bgzip, files
// joined with cat), goes on with that one, as gzip -d does. Ends at the first byte after a
// trailer that is not a member: NUL padding stays in the source, anything else is trailingData().
class GZipMembersbuf : public std::streambuf {
public:
    explicit GZipMembersbuf(std::streambuf* source);
    ~GZipMembersbuf() override;
    GZipMembersbuf(const GZipMembersbuf&) = delete;
    GZipMembersbuf& operator=(const GZipMembersbuf&) = delete;

    // Some member's CRC-32 or length did not match its trailer.
    bool trailerMismatch() const { return trailerMismatch_; }
    // Bytes other than NULs followed the last member and start no member; a few of them may have
    // been read.
    bool trailingData() const { return trailingData_; }

protected:
    int underflow() override;

private:
    // Reads the trailer and the next member's header; false at the end of the members.
    bool nextMember();

    std::streambuf* source_;
    GZipstreambuf body_;
    // The window handed out is the body's own.
    Vek::basic_streambuf window_;
    Vek::CRC32 crc_;
    std::uint64_t memberSize_ = 0;
    bool ended_ = false;
    bool trailerMismatch_ = false;
    bool trailingData_ = false;
};
