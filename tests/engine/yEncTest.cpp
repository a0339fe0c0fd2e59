// The yEnc keyword-line parser and the mix-in's CRC values.
#include "yEnc.h"
#include "VekFileSystem.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Keys = std::map<std::string, std::string>;

TEST(yEnc, ParsesKeywordLines)
{
    const struct {
        const char* line;
        Keys keys;
        const char* why;
    } kCases[] = {
        {"=ybegin line=128 size=5 name=a.txt", {{"line", "128"}, {"size", "5"}, {"name", "a.txt"}}, "a begin line"},
        {"=ybegin line=128 size=5 name=my file.txt",
         {{"line", "128"}, {"size", "5"}, {"name", "my file.txt"}},
         "the name takes the rest of the line"},
        {"=ybegin name=a b size=3", {{"name", "a b size=3"}}, "keys after the name are part of it"},
        {"=ybegin SIZE=7 NAME=x.bin", {{"size", "7"}, {"name", "x.bin"}}, "keys in any case"},
        {"=yend SIZE=5 size=6 CRC32=ABCDEF01", {{"size", "5"}, {"crc32", "ABCDEF01"}}, "the first of a key wins"},
        {"=ybegin name=\"quoted name.txt\"", {{"name", "quoted name.txt"}}, "one pair of quotes"},
        {"=ybegin name=  spaced.txt  ", {{"name", "spaced.txt"}}, "the name trimmed"},
        {"=ybegin  line=128   size=5", {{"line", "128"}, {"size", "5"}}, "runs of spaces"},
        {"=ypart begin=1 end=100", {{"begin", "1"}, {"end", "100"}}, "a part line"},
        {"part=1 total=2", {{"part", "1"}, {"total", "2"}}, "no keyword"},
        {"=ybegin", {}, "a keyword alone"},
        {"", {}, "empty"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // Keys come back in lower case. The name takes the rest of the line and is trimmed and
        // unquoted, and a repeated key keeps its first value.
        EXPECT_EQ(yEnc::parse(c.line), c.keys);
    }
}

TEST(yEnc, TheNameBecomesALegalFileName)
{
    const Keys keys = yEnc::parse("=ybegin size=1 name=a:b?.txt");
    // The parser hands back the name already passed through Vek::sanitiseFileName, so the ':' and
    // '?' are gone.
    EXPECT_EQ(keys.at("name"), Vek::sanitiseFileName("a:b?.txt"));
    EXPECT_EQ(keys.at("name").find_first_of(":?"), std::string::npos);
}

TEST(yEnc, CRCValuesStartAtZero)
{
    // A yEnc built by default starts with both CRC values at zero.
    const yEnc values;
    EXPECT_EQ(values.declaredCRC, 0u);
    EXPECT_EQ(values.computedCRC, 0u);
}

} // namespace
