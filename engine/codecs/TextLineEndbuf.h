// Vek::TextLineEndbuf: drops line ends when reading and breaks lines with CR LF when writing.
#pragma once

#include "Vekstreambuf.h"

namespace Vek {

// Reading hands out the runs between line ends as windows of the buffer below, with no copy.
// Writing goes straight into the buffer below's put area, cut so that overflow comes exactly
// at each line boundary; the line end goes before the first character of the next line, so
// the text never ends with one.
class TextLineEndbuf : public std::streambuf {
public:
    explicit TextLineEndbuf(std::streambuf* below, int lineLength = 0, bool breakLines = false);
    ~TextLineEndbuf() override;
    TextLineEndbuf(const TextLineEndbuf&) = delete;
    TextLineEndbuf& operator=(const TextLineEndbuf&) = delete;

    // The buffer below, for an owner that decodes its windows directly, line ends and all;
    // this buffer's own get area must then stay unused.
    Vek::basic_streambuf& below() { return below_; }

protected:
    int underflow() override;
    int overflow(int c) override;
    int sync() override;

private:
    // Passes what was written to the buffer below and counts it against the line.
    void handOver();
    void takePut();

    Vek::basic_streambuf below_;
    int lineLength_;
    int left_;
    bool breakLines_;
};

} // namespace Vek
