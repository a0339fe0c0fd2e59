// The plumbing of the text codecs, through a codec of its own: letters made capitals, "!" an
// error, "." the end of the data, and trailing "_" held back for the next fill.
#include "TextCodecbuf.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// A test codec over TextCodecbuf. Reading upper-cases letters, fails on "!" and stops for good at
// "."; writing lower-cases and hands the bytes to lineWriter(). The tests expect put areas of four
// bytes: ten bytes written make two full areas plus two bytes.
class Capitals : public TextCodecbuf {
public:
    explicit Capitals(std::streambuf* below, std::size_t fillSize = 5) : TextCodecbuf(below, {64, fillSize, 4}) {}
    // Writes out the bytes still in the put area, so that "KL" reaches the sink when the codec
    // goes out of scope.
    ~Capitals() override { writePending(); }

protected:
    int underflow() override { return fill(*this); }
    // Succeeds only when the line writer accepts every byte.
    bool encode(const char* begin, const char* end) override
    {
        std::string text(begin, end);
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lineWriter().sputn(text.data(), static_cast<std::streamsize>(text.size())) ==
               static_cast<std::streamsize>(text.size());
    }

private:
    // fill(*this) in the base calls the private step, more and release below.
    friend class TextCodecbuf;
    // Converts in's window into out until the window or the room runs out. Returns false when the
    // fill must stop: at the end mark or after an error.
    bool step(Vek::basic_streambuf& in, char*& out, const char* limit)
    {
        char* cur = in.gcur();
        for (; cur < in.gend() && out < limit; ++cur) {
            if (*cur == '.') {
                ended_ = true;
                break;
            }
            if (*cur == '!') {
                // The "!" is consumed either way, so reading after the error resumes with the byte
                // that follows it.
                in.setGetPosition(cur + 1);
                // Throws at once only when this fill has produced nothing. Otherwise the error
                // waits until the bytes before it have been read.
                if (out == buffer())
                    throw std::runtime_error("bad");
                defer(std::make_exception_ptr(std::runtime_error("bad")));
                return false;
            }
            *out++ = static_cast<char>(std::toupper(static_cast<unsigned char>(*cur)));
        }
        // The dot is left unread, so it stays in the stream below (".rest" in the tests).
        in.setGetPosition(cur);
        return !ended_;
    }
    bool more(const char* out, const char* limit) const { return out < limit && !ended_; }
    // Returns where the given bytes end. Before the end, trailing "_" are held back. With fill 5,
    // "abc__de" gives "ABC" and "__" starts the next fill. A fill of nothing but "_" is given
    // whole.
    char* release(char* begin, char* out, bool ended)
    {
        char* stop = out;
        while (!ended && stop > begin && stop[-1] == '_')
            --stop;
        return stop > begin ? stop : out;
    }

    // Never reset, so the data ends at the first dot.
    bool ended_ = false;
};

TEST(TextCodecbuf, ReadsFillsAndLeavesWhatFollowsTheDataBelow)
{
    const struct {
        std::string text;
        std::string bytes;
        std::string left;
        const char* why;
    } kCases[] = {
        {"abcdefghijk", "ABCDEFGHIJK", "", "fills of 5 from windows of up to 3"},
        {"abc__de", "ABC__DE", "", "held bytes start the next fill"},
        {"abc.rest", "ABC", ".rest", "the data ends before the dot"},
        {"______x", "______X", "", "a fill of nothing else is given, not held"},
        {"ab__", "AB__", "", "nothing is held at the end of the input"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        test::DribbleBuf source(c.text, 3);
        std::string bytes;
        {
            Capitals capitals(&source);
            bytes = test::readAll(capitals);
        }
        EXPECT_EQ(bytes, c.bytes);
        // Whatever the codec did not consume is still readable from the source.
        EXPECT_EQ(test::readAll(source), c.left);
    }
}

TEST(TextCodecbuf, GivesTheBytesBeforeADeferredErrorFirst)
{
    test::DribbleBuf source("abcd!ef", 100);
    Capitals capitals(&source, 32);
    char bytes[4];
    ASSERT_EQ(capitals.sgetn(bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "ABCD");
    // The four bytes before "!" came first; the next read raises the deferred error.
    EXPECT_THROW(capitals.sgetc(), std::runtime_error);
    // The error was raised once; reading goes on after it.
    EXPECT_EQ(test::readAll(capitals), "EF");
}

TEST(TextCodecbuf, EncodesFullPutAreasAtSyncAndAtTheEnd)
{
    std::stringbuf sink;
    {
        Capitals capitals(&sink);
        // Two full put areas and two bytes of a third.
        EXPECT_EQ(capitals.sputn("ABCDEFGHIJ", 10), 10);
        capitals.pubsync();
        EXPECT_EQ(sink.str(), "abcdefghij");
        capitals.sputn("KL", 2);
    }
    EXPECT_EQ(sink.str(), "abcdefghijkl");
    // With no buffer below, reading finds nothing, and only the first four-byte put area is
    // accepted.
    Capitals nowhere(nullptr);
    EXPECT_EQ(nowhere.sgetc(), EOF);
    EXPECT_EQ(nowhere.sputn("ABCDEFGH", 8), 4);
}

} // namespace
