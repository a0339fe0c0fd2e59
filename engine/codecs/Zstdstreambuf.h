// Zstdstreambuf: decompresses Zstandard frames (libzstd) when read.
#pragma once

#include "Decompressingstreambuf.h"

#include <zstd.h>
#include <zstd_errors.h>

class Zstdstreambuf : public Decompressingstreambuf {
public:
    static constexpr std::size_t kMagicSize = 4;

    explicit Zstdstreambuf(std::streambuf* source);
    ~Zstdstreambuf() override;

    // A Zstandard frame or a skippable frame.
    static bool isZstdMagic(const char* bytes);

protected:
    Step decode(const char*& in, const char* inEnd, char*& out, char* outEnd, bool inputEnded) override;
    void startStream() override;
    bool isMagic(const char* bytes) const override { return isZstdMagic(bytes); }

private:
    ZSTD_DStream* stream_;
    // libzstd tells how much input the frame still needs. Never offering more keeps the frame's
    // end in sight: when its checksum fails, every byte offered was the frame's.
    std::size_t hint_ = 0;
};
