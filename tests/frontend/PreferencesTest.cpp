// The preferences record: its stored names, their order and the defaults they reach.
#include "Preferences.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::string text(const Preferences& preferences, const PreferenceKey& key)
{
    return std::visit(
        [&](auto field) -> std::string {
            const auto& value = preferences.*field;
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>)
                return value ? "true" : "false";
            else if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>)
                return value;
            else
                return std::to_string(value);
        },
        key.field);
}

TEST(PreferencesTest, KeysInByteOrderEachReachingItsOwnDefault)
{
    const struct {
        const char* name;
        const char* value;
        bool saved;
    } kExpected[] = {
        {"buffersize", "32768", true},
        {"cleanupmime", "false", true},
        {"createtimestampeddirectories", "false", true},
        {"decodedirectory", "", true},
        {"deleteoriginalfiles", "false", true},
        {"fancymimedecoding", "true", true},
        {"helpfile", "", false},
        {"opendecodedfiles", "false", true},
        {"usedecodedirectory", "false", true},
    };
    const Preferences defaults;
    EXPECT_FALSE(defaults.decodeDirectoryKnown);
    std::set<const void*> fields;
    ASSERT_EQ(std::size(kExpected), kPreferenceKeys.size());
    for (std::size_t i = 0; i < kPreferenceKeys.size(); ++i) {
        SCOPED_TRACE(kExpected[i].name);
        const PreferenceKey& key = kPreferenceKeys[i];
        EXPECT_STREQ(key.name, kExpected[i].name);
        EXPECT_EQ(text(defaults, key), kExpected[i].value);
        EXPECT_EQ(key.saved, kExpected[i].saved);
        fields.insert(std::visit([&](auto field) -> const void* { return &(defaults.*field); }, key.field));
    }
    EXPECT_EQ(fields.size(), kPreferenceKeys.size()) << "two keys fill one field";
}

} // namespace
