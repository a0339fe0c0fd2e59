// The walk of the 6-bit vector loops over their input: where each block is read, and how lines
// that are all alike are spliced into one stream of characters. Plain C++, inlined into the loop
// of each processor level in Text2BinaryVector.cpp, the one file that includes it: its names stay
// local to that file, so that the compiler inlines them freely.
#pragma once

#include "Text2BinaryVector.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text2binary {

namespace {

// The first CR or LF in in[from, to), or to.
inline std::size_t findLineEnd(const unsigned char* in, std::size_t from, std::size_t to)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; to - from >= 16; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + from));
        const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (found != 0)
            return from + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(found)));
    }
#endif
    while (from < to && in[from] != '\r' && in[from] != '\n')
        ++from;
    return from;
}

// Where a vector loop decodes its next block, and what the flags of the characters without a
// value in a decoded block mean; plain C++, inlined into the loop of each level.
//
// Text whose lines are all alike (as long as each other, ended alike) is read as one stream of
// characters: a block that a line end cuts is spliced from two or three loads, the line end
// left out, so that no branch depends on where lines end and groups may span lines. The walk
// looks at the next two lines to learn their shape, and checks each line end as it comes.
// Anything else (another line end, a short line, a character without a value) is read block
// by block: a block's values up to its first other character are taken, and a line end that
// falls between groups is passed over, after which the walk looks at the lines again.
template <Charset kCharset> class Walk {
public:
    Walk(const unsigned char* in, std::size_t readable, std::size_t maxValues, std::size_t width)
        : in_(in), readable_(readable), max_(maxValues & ~std::size_t{3}), width_(width)
    {
        learnLines();
    }

    // Whether a block is to be decoded: from in + at(), cut at cut(0) and cut(1) for cuts()
    // line ends of endLength() bytes, to out + outAt().
    bool more()
    {
        if (lines_) {
            if (planSplice())
                return true;
            lines_ = false;
        }
        cuts_ = 0;
        return readable_ - read_ >= width_ && values_ < max_;
    }
    std::size_t at() const { return read_; }
    std::size_t outAt() const { return values_ / 4 * 3; }
    unsigned cuts() const { return cuts_; }
    std::size_t cut(unsigned i) const { return cut_[i]; }
    std::size_t endLength() const { return endLength_; }

    // Takes the flags of the block just decoded; false when the walk ends with it.
    bool take(std::uint64_t bad)
    {
        if (!lines_)
            return takeAlone(bad);
        if (bad == 0) {
            read_ += spliced_;
            values_ += width_;
            lineLeft_ = nextLineLeft_;
        } else {
            // Read again block by block, which stops at what is wrong.
            lines_ = false;
        }
        return true;
    }

    VectorRun run() const { return {read_, values_}; }

private:
    // Lines are looked for this far ahead; longer lines gain little from splicing.
    static constexpr std::size_t kLongestLine = 1024;

    static bool isLineEnd(unsigned char c) { return c == '\n' || c == '\r'; }

    bool endAt(std::size_t at) const { return in_[at] == end_[0] && (endLength_ == 1 || in_[at + 1] == end_[1]); }

    // Learns the shape of the lines from the one that goes on at read_ and the next one.
    void learnLines()
    {
        if (kCharset == Charset::UU || tries_ == 0)
            return;
        --tries_;
        const std::size_t reach = std::min(readable_, read_ + 2 * kLongestLine);
        const std::size_t first = findLineEnd(in_, read_, reach);
        if (reach - first < 2)
            return;
        endLength_ = in_[first] == '\r' && in_[first + 1] == '\n' ? 2 : 1;
        end_[0] = in_[first];
        end_[1] = in_[first + endLength_ - 1];
        const std::size_t next = first + endLength_;
        const std::size_t second = findLineEnd(in_, next, reach);
        if (reach - second < endLength_ || second - next < width_ / 2 || !endAt(second))
            return;
        length_ = second - next;
        lineLeft_ = first - read_;
        lines_ = true;
    }

    // Plans the next block of spliced lines; false when it does not fit or a line end is not
    // where the shape puts it.
    bool planSplice()
    {
        if (max_ - values_ < width_ || readable_ - read_ < width_ + 2 * endLength_)
            return false;
        std::size_t cut = lineLeft_;
        cuts_ = 0;
        spliced_ = width_;
        // A line end inside the block, perhaps a second one; one right after the block is left
        // for the next block (at its cut 0), as the scalar loops leave it when they stop there.
        while (cut < width_) {
            // Lines of half a block or more end at most twice in one.
            assert(cuts_ < 2);
            if (!endAt(read_ + cut + cuts_ * endLength_))
                return false;
            spliced_ += endLength_;
            cut_[cuts_++] = cut;
            cut += length_;
        }
        nextLineLeft_ = cut - width_;
        return true;
    }

    bool takeAlone(std::uint64_t bad)
    {
        const std::size_t room = max_ - values_;
        if (bad == 0 && room >= width_) {
            read_ += width_;
            values_ += width_;
            return true;
        }
        std::size_t taken = bad ? static_cast<std::size_t>(std::countr_zero(bad)) : width_;
        if (taken > room)
            taken = room;
        const std::size_t whole = taken & ~std::size_t{3};
        read_ += whole;
        values_ += whole;
        // A UU line is decoded alone; elsewhere only a line end between groups lets the walk go on.
        if (kCharset == Charset::UU || whole != taken || whole == room || !isLineEnd(in_[read_]))
            return false;
        do
            ++read_;
        while (read_ < readable_ && isLineEnd(in_[read_]));
        learnLines();
        return true;
    }

    const unsigned char* in_;
    std::size_t readable_;
    std::size_t max_;
    std::size_t width_;
    std::size_t read_ = 0;
    std::size_t values_ = 0;
    // The looks at the lines left, so that ragged text does not pay for one at every line.
    int tries_ = 4;
    // Spliced lines: their length and end, and the characters left before the next line end.
    bool lines_ = false;
    std::size_t length_ = 0;
    std::size_t endLength_ = 0;
    unsigned char end_[2] = {};
    std::size_t lineLeft_ = 0;
    // The planned block: where line ends cut it, the bytes it spans, the line left after it.
    unsigned cuts_ = 0;
    std::size_t cut_[2] = {};
    std::size_t spliced_ = 0;
    std::size_t nextLineLeft_ = 0;
};

} // namespace

} // namespace text2binary
