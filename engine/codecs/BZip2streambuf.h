// BZip2streambuf: decompresses bzip2 streams (libbz2) when read.
#pragma once

#include "Decompressingstreambuf.h"

#include <bzlib.h>

class BZip2streambuf : public Decompressingstreambuf {
public:
    static constexpr std::size_t kMagicSize = 4;

    explicit BZip2streambuf(std::streambuf* source);
    ~BZip2streambuf() override;

    // "BZh" and a block size digit.
    static bool isBZip2Magic(const char* bytes);

protected:
    Step decode(const char*& in, const char* inEnd, char*& out, char* outEnd, bool inputEnded) override;
    void startStream() override;
    bool isMagic(const char* bytes) const override { return isBZip2Magic(bytes); }

private:
    void end();

    bz_stream stream_{};
    bool started_ = false;
};
