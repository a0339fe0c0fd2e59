// DeflateBlockHeader: which headers zlib's rules pass to ISA-L, at every alignment and cut.
#include "DeflateBlockHeader.h"
#include "TestDeflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using Verdict = DeflateBlockHeader::Verdict;

std::string header(const test::DynamicHeader& h)
{
    test::BitWriter w;
    test::writeDynamicHeader(w, h);
    return w.bytes();
}

// The bits moved skip bits on, behind the end of another block.
std::string shifted(const std::string& bits, int skip)
{
    std::string out(bits.size() + 1, '\0');
    for (std::size_t i = 0; i < bits.size() * 8; ++i) {
        const std::size_t to = i + static_cast<std::size_t>(skip);
        out[to / 8] = static_cast<char>(out[to / 8] | (((bits[i / 8] >> (i % 8)) & 1) << (to % 8)));
    }
    return out;
}

// A stored block's header skip bits into its first byte: its lengths start at the next byte.
std::string stored(int skip, bool final, unsigned length, unsigned complement)
{
    test::BitWriter w;
    w.put(0, skip);
    w.put(final ? 1 : 0, 1);
    w.put(0, 2);
    w.put(0, (8 - (skip + 3) % 8) % 8);
    w.put(length, 16);
    w.put(complement, 16);
    return w.bytes();
}

// Reads a header that starts skip bits into the stream's first byte; the rest of that byte and
// wholeBytes more come as pending bits, as they do out of an inflater's bit buffer.
Verdict readAt(const std::string& stream, int skip, int wholeBytes, std::size_t size, bool& final)
{
    const auto* data = reinterpret_cast<const unsigned char*>(stream.data());
    size = std::min(size, stream.size());
    std::uint64_t pending = 0;
    int count = 0;
    std::size_t taken = 0;
    if (skip && size > 0) {
        pending = data[0] >> skip;
        count = 8 - skip;
        taken = 1;
    }
    for (int i = 0; i < wholeBytes && taken < size; ++i, ++taken, count += 8)
        pending |= std::uint64_t{data[taken]} << count;
    return DeflateBlockHeader::read(pending, count, data + taken, size - taken, final);
}

TEST(DeflateBlockHeaderTest, PassesOnlyWhatISALReadsAsZlibDoes)
{
    using test::DynamicHeader;
    const auto literals = test::completeLiterals();
    const auto distances = test::completeDistances();
    auto with = [](std::vector<int> lengths, std::size_t symbol, int length) {
        lengths[symbol] = length;
        return lengths;
    };
    // Runs of zeros and repeats: 97 zeros, 16 fives, 143 zeros, 16 fives; two 1-bit distances.
    std::vector<int> sparse(272, 0);
    std::fill(sparse.begin() + 97, sparse.begin() + 113, 5);
    std::fill(sparse.begin() + 256, sparse.end(), 5);
    const std::vector<std::pair<int, int>> runs = {{18, 86}, {5, 0},  {16, 3}, {16, 3}, {16, 0}, {18, 127}, {17, 2},
                                                   {5, 0},   {16, 3}, {16, 3}, {16, 0}, {1, 0},  {1, 0}};
    std::vector<int> codeLengthsWithGap(19, 4);
    std::fill(codeLengthsWithGap.begin() + 13, codeLengthsWithGap.end(), 5);
    codeLengthsWithGap[18] = 0;

    const struct {
        std::string bits; // empty: a stored block, made for each alignment
        Verdict verdict;
        bool final;
        const char* why;
    } kCases[] = {
        {header({literals, distances}), Verdict::Fast, true, "complete tables, the last block"},
        {header({literals, distances, {}, {}, 0, 0, false}), Verdict::Fast, false, "complete tables"},
        {header({sparse, {1, 1}, {}, runs}), Verdict::Fast, true, "zero runs and repeats"},
        {"", Verdict::Fast, false, "stored, lengths that match"},
        {"", Verdict::Careful, true, "stored, lengths that do not match"},
        {std::string("\x03", 1), Verdict::Careful, true, "fixed codes"},
        {std::string("\x07", 1), Verdict::Careful, true, "the reserved type 3"},
        {header({literals, distances, codeLengthsWithGap}), Verdict::Careful, true, "a code-length code with a gap"},
        {header({with(literals, 285, 0), distances}), Verdict::Careful, true, "a literal/length code with a gap"},
        {header({with(literals, 285, 8), distances}), Verdict::Careful, true, "too many literal/length codes"},
        {header({with(literals, 256, 0), distances}), Verdict::Careful, true, "no end-of-block code"},
        {header({literals, {1}}), Verdict::Careful, true, "one distance code, which zlib allows"},
        {header({literals, {0}}), Verdict::Careful, true, "no distance code, which zlib allows"},
        {header({literals, with(distances, 29, 0)}), Verdict::Careful, true, "a distance code with a gap"},
        {header({literals, distances, {}, {}, 287}), Verdict::Careful, true, "287 literal/length codes"},
        {header({literals, distances, {}, {}, 0, 31}), Verdict::Careful, true, "31 distance codes"},
        {header({literals, distances, {}, {{16, 0}}}), Verdict::Careful, true, "a repeat with nothing before it"},
        {header({literals, distances, {}, {{18, 127}, {18, 127}, {18, 127}}}), Verdict::Careful, true,
         "zeros past the last code"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        for (int skip = 0; skip < 8; ++skip) {
            for (int wholeBytes : {0, 1, 6}) {
                SCOPED_TRACE(testing::Message() << "after " << skip << " bits, " << wholeBytes << " bytes pending");
                const std::string stream = c.bits.empty()
                                               ? stored(skip, c.final, 5, c.verdict == Verdict::Fast ? 0xFFFA : 0xFFFB)
                                               : shifted(c.bits, skip);
                bool final = !c.final;
                EXPECT_EQ(readAt(stream, skip, wholeBytes, stream.size(), final), c.verdict);
                EXPECT_EQ(final, c.final);
            }
        }
        // Cut anywhere before its last byte, a header that would pass is only short.
        if (c.verdict == Verdict::Fast) {
            const std::string stream = c.bits.empty() ? stored(0, c.final, 5, 0xFFFA) : c.bits;
            for (std::size_t size = 0; size < stream.size(); ++size) {
                bool final = false;
                EXPECT_EQ(readAt(stream, 0, 0, size, final), Verdict::Short) << size << " bytes";
            }
        }
    }
}

} // namespace
