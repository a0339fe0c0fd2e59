// The string table: every text fits the room a string resource has, in both languages.
#include "StringTable.h"

#include <gtest/gtest.h>

namespace {

TEST(StringTableTest, EveryTextFitsItsRoomInBothLanguages)
{
    for (const Language language : {Language::English, Language::French}) {
        setLanguage(language);
        for (int id = 100; id < 400; ++id) {
            SCOPED_TRACE(id);
            EXPECT_LE(stringText(id).size(), 1024u);
        }
    }
    setLanguage(Language::English);
}

} // namespace
