// text/richtext to HTML when reading; line ends made CR LF when writing.
#include "RichTextstreambuf.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

namespace {

// One-byte windows cut every command and every CR LF between reads; 1 << 24 gives each text in one
// window.
const std::size_t kSteps[] = {1, 7, std::size_t{1} << 24};

std::string read(const std::string& text, std::size_t maxStep)
{
    test::DribbleBuf source(text, maxStep);
    RichTextstreambuf rich(&source);
    return test::readAll(rich);
}

// Known commands translate whatever their case, some vanish, and unknown or empty ones pass as
// written. A closing command puts the slash after the first character of the translation, so </lt>
// gives "</". Each lone CR or LF becomes CR LF, so "\r\r" gives two line ends.
TEST(RichTextstreambuf, TranslatesCommandsAndLineEnds)
{
    const struct {
        const char* in;
        const char* out;
        const char* why;
    } kCases[] = {
        {"<Bold>x</BOLD>", "<b>x</b>", "case does not matter"},
        {"<italic><fixed><smaller><bigger><underline><center><np>", "<i><code><small><big><u><center><p>",
         "opening commands"},
        {"</fixed></center></np>", "</code></center></p>", "closing commands"},
        {"a<lt>b", "a<b", "lt"},
        {"a<nl>b", "a<br>b", "nl"},
        {"</nl>", "</br>", "closing nl: the slash goes after the first character"},
        {"</lt>", "</", "closing lt"},
        {"<paragraph>p</paragraph>", "p", "paragraph and its closing form vanish"},
        {"<ISO-8859-1><us-ascii><No-Op></excerpt><signature>", "", "dropped commands"},
        {"<foo>x</Foo>", "<foo>x</Foo>", "unknown commands pass as written"},
        {"<>x</>", "<>x</>", "empty commands pass"},
        {"<bo\nld>", "<bo\nld>", "a line end inside a command is neither changed nor translated"},
        {"<a<bold>", "<a<bold>", "a command ends only at >"},
        {"a&b>c", "a&b>c", "& and > in the text stay"},
        {"a\r\nb\rc\nd\r\re\r", "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n", "line ends"},
        {"<nl>\r\n", "<br>\r\n", "a command before a line end"},
        {"abc<bold", "abc<bold", "unfinished command at the end, as read"},
        {"abc<", "abc<", "a lone < at the end"},
        {"", "", "empty"},
    };
    for (const std::size_t step : kSteps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            EXPECT_EQ(read(c.in, step), c.out);
        }
    }
}

TEST(RichTextstreambuf, KeepsTokensWholeAcrossFillsAndWindows)
{
    // Each token converts on its own; a long mix of them crosses every window and fill edge.
    const struct {
        const char* in;
        const char* out;
    } kTokens[] = {
        {"text ", "text "}, {"<bold>", "<b>"},   {"</Bold>", "</b>"}, {"\r\n", "\r\n"}, {"\n", "\r\n"},
        {"<lt>", "<"},      {"<signature>", ""}, {"<foo>", "<foo>"},  {"x", "x"},       {"</nl>", "</br>"},
    };
    // Each token's output is appended along with it, so the expected text for 50000 random bytes
    // is known without a second decoder.
    std::mt19937 random(3);
    std::string in;
    std::string out;
    while (in.size() < 50000) {
        const auto& token = kTokens[random() % std::size(kTokens)];
        in += token.in;
        out += token.out;
    }
    for (const std::size_t step : kSteps) {
        SCOPED_TRACE(step);
        EXPECT_EQ(read(in, step), out);
    }
}

// A command name of any length passes unchanged, 63 letters included. A fill gives 8191 bytes, so
// after 8189 letters the first fill ends on "<s" or "<b", and the rest of the command comes only
// with the last fill.
TEST(RichTextstreambuf, PassesLongCommandsAsRead)
{
    const std::string name(100000, 'a');
    const struct {
        std::string in;
        std::string out;
        const char* why;
    } kCases[] = {
        {"x<" + name + ">y<bold>", "x<" + name + ">y<b>", "closed"},
        {"<" + name + "<bold>\r\n" + name + ">", "<" + name + "<bold>\r\n" + name + ">",
         "commands and line ends inside stay as read"},
        {"x<" + name, "x<" + name, "cut off by the end of the input"},
        {"<" + std::string(62, 'a') + ">", "<" + std::string(62, 'a') + ">", "just short of the bound"},
        {"<" + std::string(63, 'a') + ">", "<" + std::string(63, 'a') + ">", "at the bound"},
        // A fill gives 8191 bytes: the end of the first one cuts what the end of the input leaves.
        {std::string(8189, 'a') + "<smaller>", std::string(8189, 'a') + "<small>",
         "a translated command cut by a fill, last in the input"},
        {std::string(8189, 'a') + "<bbbbbb", std::string(8189, 'a') + "<bbbbbb",
         "an unfinished command cut by a fill, last in the input"},
    };
    for (const std::size_t step : kSteps) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + ", step " + std::to_string(step));
            EXPECT_EQ(read(c.in, step), c.out);
        }
    }
}

// Writing changes only line ends. The 11-byte sputn ends on a bare CR before pubsync, and the next
// write starts with its LF. The expected text has one CR LF there, not two, and the last bare LF
// becomes CR LF.
TEST(RichTextstreambuf, WritesLineEndsOnlyAndDoesNotTranslate)
{
    std::stringbuf sink;
    {
        RichTextstreambuf rich(&sink);
        rich.sputn("x\r\n<bold>y\r", 11);
        EXPECT_EQ(rich.pubsync(), 0);
        rich.sputn("\nz\n", 3);
    }
    EXPECT_EQ(sink.str(), "x\r\n<bold>y\r\nz\r\n");
}

// As for the quoted-printable buffer: nothing is read, and the sync fails.
TEST(RichTextstreambuf, WithoutABufferBelowReadsNothingAndWritesFail)
{
    RichTextstreambuf rich(nullptr);
    EXPECT_EQ(rich.sgetc(), EOF);
    rich.sputc('a');
    EXPECT_EQ(rich.pubsync(), -1);
}

} // namespace
