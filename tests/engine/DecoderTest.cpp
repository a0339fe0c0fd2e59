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
        decodeText("\x01\x02\x03 nothing known");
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
