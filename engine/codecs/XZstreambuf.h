// XZstreambuf: decompresses .xz streams (liblzma) when read.
#pragma once

#include "Decompressingstreambuf.h"

#include <lzma.h>

class XZstreambuf : public Decompressingstreambuf {
public:
    // Beyond what xz -9 needs (65 MiB); a stream asking more is refused, not decoded.
    static constexpr std::uint64_t kMemoryLimit = std::uint64_t{129} << 20;
    static constexpr std::size_t kMagicSize = 6;

    explicit XZstreambuf(std::streambuf* source);
    ~XZstreambuf() override;

    static bool isXZMagic(const char* bytes);

protected:
    Step decode(const char*& in, const char* inEnd, char*& out, char* outEnd, bool inputEnded) override;
    void startStream() override;
    bool isMagic(const char* bytes) const override { return isXZMagic(bytes); }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
};
