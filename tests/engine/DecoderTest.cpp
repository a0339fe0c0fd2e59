// Format detection: what happens before and after the recognition tests.
#include "Decoder.h"
#include "StringTable.h"
#include "TestStreams.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

void decodeText(const std::string& text)
{
    Decoder parent(std::string{});
    test::DribbleBuf input(text);
    Decoder detector(parent, &input, 0);
    detector.decode();
}

TEST(Decoder, BlankInputIsNoError)
{
    for (const char* text : {"", " ", "\r\n\r\n\t \v\f\n"}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_NO_THROW(decodeText(text));
    }
}

TEST(Decoder, UnknownFormatReadsInBothLanguages)
{
    try {
        decodeText("\x81\x02\x03 nothing known");
        FAIL() << "no error";
    } catch (const Vek::InternalError& error) {
        EXPECT_EQ(error.key(), "unknownformaterror");
        EXPECT_EQ(error.what(), "Error at [line " + std::to_string(error.line()) + ", Decoder.cpp]: Unknown format ");
        setLanguage(Language::French);
        const std::string french = error.what();
        setLanguage(Language::English);
        EXPECT_EQ(french, "Erreur à [ligne " + std::to_string(error.line()) + ", Decoder.cpp]: Format  inconnu");
    }
}

} // namespace

#include "TestDirectory.h"

#include <filesystem>

namespace {

class Detection : public test::TestDirectory {};

TEST_F(Detection, ChoosesByTheFirstLineAfterWhiteSpace)
{
    const struct {
        std::string text;
        const char* written; // nullptr: nothing written
        const char* why;
    } kCases[] = {
        {"\n\n   \t\r\nbegin 644 a.bin\n!80``\n`\nend\n", "a.bin", "blank lines before a UU begin line"},
        {"=ybegin line=128 size=1 name=y.bin\n*\n=yend\n", "y.bin", "yEnc"},
        {"begin 0644x b.bin\n!80``\n`\nend\n", nullptr, "a mode that is not all digits"},
        {"=ybegin size=\n", nullptr, "a 13-character yEnc line"},
        {"Just some 7-bit text\nwith two lines\n", nullptr, "plain text, in which nothing is found"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        if (c.written) {
            decodeText(c.text);
            EXPECT_TRUE(std::filesystem::exists(c.written));
        } else {
            // 7-bit text goes to the plain-text decoder, which finds nothing in these.
            EXPECT_NO_THROW(decodeText(c.text));
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator("."))
        EXPECT_TRUE(entry.path().filename() == "a.bin" || entry.path().filename() == "y.bin") << entry.path();
}

TEST_F(Detection, TextWithAByteAbove127InItsFirstBlockIsUnknown)
{
    for (const char* text : {"Just some text\nwith caf\xe9 in it\n\nbody\n", "Subject: \xff\n"}) {
        SCOPED_TRACE(text);
        try {
            decodeText(text);
            FAIL() << "no error";
        } catch (const Vek::InternalError& error) {
            EXPECT_EQ(error.key(), "unknownformaterror");
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty("."));
}

} // namespace
