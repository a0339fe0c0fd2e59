// The 6-bit block converter and its Base64 and UU tables.
#include "Text2BinaryDecoder.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using T2B = Text2BinaryDecoder;

// Decodes in place: the converter writes bytes over the text's own buffer and returns how many it
// wrote, and the resize keeps just those, so the helper relies on the output never being longer
// than the input.
std::string decode(std::string text, const T2B::Table& table)
{
    const T2B converter(64);
    text.resize(converter.decode(text.data(), text.data() + text.size(), table));
    return text;
}

std::string encode(const std::string& bytes, const T2B::Alphabet& alphabet)
{
    const T2B converter(64);
    std::string text = bytes;
    // Room for the encoded text. For 5 bytes this gives 5 / 3 * 4 + 4 = 8 places, enough for the 7
    // unpadded characters (one full group of 4, then 3 for the last 2 bytes).
    text.resize(bytes.size() / 3 * 4 + 4);
    // Only the first bytes.size() places are input, so the converter reads the bytes from the
    // front of the buffer and writes characters over them in the same buffer.
    text.resize(converter.encode(text.data(), text.data() + bytes.size(), alphabet));
    return text;
}

std::string allBytes()
{
    std::string bytes;
    // Every byte value 0 to 255 once, in order, so round trips cover each value.
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

TEST(Text2BinaryDecoder, ABlockSizeBelowOneIsAnError)
{
    // Both 0 and -1 must throw, and the last check shows 1 is the smallest size accepted.
    for (const int size : {0, -1}) {
        SCOPED_TRACE(size);
        try {
            T2B converter(size);
            FAIL() << "no error";
        } catch (const Vek::InternalError& e) {
            EXPECT_EQ(e.key(), "invalidtext2binaryconversionerror");
            EXPECT_EQ(e.file(), "Text2BinaryDecoder.cpp");
        }
    }
    EXPECT_EQ(T2B(1).blockSize(), 1);
}

TEST(Text2BinaryDecoder, DecodesBase64Groups)
{
    const struct {
        const char* in;
        std::string out;
        const char* why;
    } kCases[] = {
        {"QUJD", "ABC", "one group"},
        {"QUJDREVG", "ABCDEF", "two groups"},
        {"QUI", "AB", "3 values give 2 bytes"},
        {"QQ", "A", "2 values give 1 byte"},
        {"QUJDR", "ABC", "a lone value gives nothing"},
        {"QQ==", std::string("A\0\0", 3), "padding is zero bits here; the stream counts it"},
        {" Q\tU\r\nJ D\v\f", "ABC", "white space takes no place in a group"},
        {"\xD1\xD5\xCA\xC4", "ABC", "high-bit forms of the alphabet"},
        {"+/+/", "\xFB\xFF\xBF", "the last two values"},
        {"", "", "nothing"},
    };
    // Each case decodes with the Base64 table alone; only the text differs.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(decode(c.in, T2B::kBase64Table), c.out);
    }
}

TEST(Text2BinaryDecoder, ACharacterWithoutValueIsAnError)
{
    // Each text holds at least one character that the Base64 table gives no value, whether it sits
    // mid-group, after a full group or alone.
    for (const char* text : {"QU*D", "QUJD\x01", "\xBD", "-"}) {
        SCOPED_TRACE(text);
        try {
            decode(text, T2B::kBase64Table);
            FAIL() << "no error";
        } catch (const Vek::InternalError& e) {
            EXPECT_EQ(e.key(), "invalidtext2binaryconversionerror");
            EXPECT_EQ(e.file(), "Text2BinaryDecoder.cpp");
        }
    }
    // The UU table also rejects such characters: its entry for 0x1F is -1, as the next test
    // checks.
    EXPECT_THROW(decode("#0V\x1F", T2B::kUUTable), Vek::InternalError);
}

TEST(Text2BinaryDecoder, UUTableReadsSpaceAndBacktickAsZeroAndHighBytesShifted)
{
    EXPECT_EQ(T2B::kUUTable[' '], 0);
    EXPECT_EQ(T2B::kUUTable['`'], 0);
    EXPECT_EQ(T2B::kUUTable[0xA0], 0);
    // Unlike 0xA0, which reads as 0, the entry for 0x80 is 32.
    EXPECT_EQ(T2B::kUUTable[0x80], 32);
    EXPECT_EQ(T2B::kUUTable[0x1F], -1);
    // Made by Python's binascii.b2a_uu(b"cat").
    EXPECT_EQ(decode("8V%T", T2B::kUUTable), "cat");
    EXPECT_EQ(decode("````", T2B::kUUTable), std::string(3, '\0'));
}

TEST(Text2BinaryDecoder, EncodesWithoutPadding)
{
    const struct {
        std::string in;
        const char* out;
    } kCases[] = {
        {"ABC", "QUJD"}, {"AB", "QUI"}, {"A", "QQ"}, {"", ""}, {"\xFB\xFF\xBF", "+/+/"}, {std::string(3, '\0'), "AAAA"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(encode(c.in, T2B::kBase64Alphabet), c.out);
    }
    // The UU alphabet writes zero as a space, and the table reads both space and backtick as 0.
    EXPECT_EQ(encode(std::string(3, '\0'), T2B::kUUAlphabet), "    ");
    EXPECT_EQ(encode("cat", T2B::kUUAlphabet), "8V%T");
}

TEST(Text2BinaryDecoder, EncodesInPlaceAndDecodesBackAtEveryLength)
{
    // Made by Python's base64.b64encode(bytes(range(256))).
    const std::string kAllBase64 =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9Q"
        "UVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch"
        "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy"
        "8/T19vf4+fr7/P3+/w";
    const std::string bytes = allBytes();
    EXPECT_EQ(encode(bytes, T2B::kBase64Alphabet), kAllBase64);
    // n runs from 0 to 256 and takes the last n bytes, so every remainder of n mod 3 occurs many
    // times. For example, n = 2 round-trips 0xFE 0xFF through both tables.
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string part = bytes.substr(bytes.size() - n);
        EXPECT_EQ(decode(encode(part, T2B::kBase64Alphabet), T2B::kBase64Table), part);
        EXPECT_EQ(decode(encode(part, T2B::kUUAlphabet), T2B::kUUTable), part);
    }
}

} // namespace
