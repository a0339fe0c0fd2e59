// DeflateBlockHeader: a deflate block header read by zlib's rules, without inflating anything.
#include "DeflateBlockHeader.h"

#include <algorithm>
#include <array>

namespace {

// Deflate's bit order: the stream's next bit is the low bit of the buffer.
class BitReader {
public:
    BitReader(std::uint64_t bits, int count, const unsigned char* data, std::size_t size)
        : bits_(bits & (count ? ~std::uint64_t{0} >> (64 - count) : 0)), count_(count), loaded_(count), next_(data),
          end_(data + size)
    {
    }

    // At most 32 bits; false when the data runs out first.
    bool need(int n)
    {
        while (count_ < n) {
            if (next_ == end_)
                return false;
            bits_ |= std::uint64_t{*next_++} << count_;
            count_ += 8;
            loaded_ += 8;
        }
        return true;
    }
    int count() const { return count_; }
    // Bits taken so far.
    int used() const { return loaded_ - count_; }
    unsigned peek(int n) const { return static_cast<unsigned>(bits_ & ((std::uint64_t{1} << n) - 1)); }
    void drop(int n)
    {
        bits_ >>= n;
        count_ -= n;
    }
    unsigned take(int n)
    {
        const unsigned value = peek(n);
        drop(n);
        return value;
    }
    // Stored blocks start at the next byte: what is left of this one goes.
    void align() { drop(count_ % 8); }

private:
    std::uint64_t bits_;
    int count_;
    int loaded_;
    const unsigned char* next_;
    const unsigned char* end_;
};

constexpr int kMaxBits = 15;

// True when the lengths fill the code space exactly: no bit pattern is left over or doubled.
bool complete(const unsigned char* lengths, int count)
{
    std::uint32_t space = 0;
    for (int i = 0; i < count; ++i) {
        if (lengths[i])
            space += std::uint32_t{1} << (kMaxBits - lengths[i]);
    }
    return space == std::uint32_t{1} << kMaxBits;
}

} // namespace

DeflateBlockHeader::Verdict DeflateBlockHeader::read(std::uint64_t bits, int count, const unsigned char* data,
                                                     std::size_t size, bool& final, int* headerBits)
{
    using enum Verdict;
    BitReader in(bits, count, data, size);
    if (!in.need(3))
        return Short;
    final = in.take(1) != 0;
    const unsigned type = in.take(2);
    if (type == 0) {
        in.align();
        if (!in.need(32))
            return Short;
        const unsigned length = in.take(16);
        const unsigned complement = in.take(16);
        if (headerBits)
            *headerBits = in.used();
        return length == (~complement & 0xFFFF) ? Fast : Careful;
    }
    if (type != 2)
        return Careful;

    if (!in.need(14))
        return Short;
    const int literals = static_cast<int>(in.take(5)) + 257;
    const int distances = static_cast<int>(in.take(5)) + 1;
    const int codes = static_cast<int>(in.take(4)) + 4;
    if (literals > 286 || distances > 30)
        return Careful;

    // The lengths of the code-length code come in this order.
    static constexpr unsigned char kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<unsigned char, 19> codeLengths{};
    for (int i = 0; i < codes; ++i) {
        if (!in.need(3))
            return Short;
        codeLengths[kOrder[i]] = static_cast<unsigned char>(in.take(3));
    }
    if (!complete(codeLengths.data(), 19))
        return Careful;

    // A table on the next 7 bits: symbol and length of the code they start with.
    struct Entry {
        unsigned char symbol;
        unsigned char length;
    };
    std::array<Entry, 128> table{};
    unsigned code = 0;
    for (int length = 1; length <= 7; ++length) {
        for (int symbol = 0; symbol < 19; ++symbol) {
            if (codeLengths[symbol] != length)
                continue;
            unsigned reversed = 0;
            for (int b = 0; b < length; ++b)
                reversed |= ((code >> b) & 1) << (length - 1 - b);
            for (unsigned fill = reversed; fill < 128; fill += 1u << length)
                table[fill] = {static_cast<unsigned char>(symbol), static_cast<unsigned char>(length)};
            ++code;
        }
        code <<= 1;
    }

    std::array<unsigned char, 286 + 30> lengths{};
    const int total = literals + distances;
    for (int i = 0; i < total;) {
        // Near the end of the data fewer than 7 bits may be there; the code may still fit.
        in.need(7);
        const Entry entry = table[in.peek(7)];
        if (entry.length > in.count())
            return Short;
        in.drop(entry.length);
        if (entry.symbol < 16) {
            lengths[static_cast<std::size_t>(i++)] = entry.symbol;
            continue;
        }
        unsigned repeat = 0;
        unsigned char value = 0;
        if (entry.symbol == 16) {
            if (i == 0)
                return Careful;
            if (!in.need(2))
                return Short;
            value = lengths[static_cast<std::size_t>(i - 1)];
            repeat = 3 + in.take(2);
        } else if (entry.symbol == 17) {
            if (!in.need(3))
                return Short;
            repeat = 3 + in.take(3);
        } else {
            if (!in.need(7))
                return Short;
            repeat = 11 + in.take(7);
        }
        if (i + static_cast<int>(repeat) > total)
            return Careful;
        std::fill_n(lengths.begin() + i, repeat, value);
        i += static_cast<int>(repeat);
    }
    if (lengths[256] == 0 || !complete(lengths.data(), literals) || !complete(lengths.data() + literals, distances))
        return Careful;
    if (headerBits)
        *headerBits = in.used();
    return Fast;
}
