// The preferences record: its stored names, their defaults, and loading and saving them through
// the user's INI file.
#include "Preferences.h"

#include "TestDirectory.h"
#include "VekError.h"

#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

// Renders one field of a record as text for comparison: the key's field is a variant of member
// pointers, and the visitor reads the member through whichever pointer it holds. Bools read "true"
// or "false", strings come back unchanged and numbers go through std::to_string, so the default
// buffer size reads "32768".
std::string text(const Preferences& preferences, const PreferenceKey& key)
{
    return std::visit(
        [&](auto field) -> std::string {
            const auto& value = preferences.*field;
            // The arm is picked at compile time for each member type, so a std::string member
            // never reaches std::to_string, which has no overload for it.
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>)
                return value ? "true" : "false";
            else if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>)
                return value;
            else
                return std::to_string(value);
        },
        key.field);
}

// Checks the key table against a list written out in byte order of the names: each name, the text
// of its default and whether saving writes it. In this list helpfile is the one key that saving
// leaves out.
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
    // The known flag is not one of the keys, so it is checked here, apart from the table.
    EXPECT_FALSE(defaults.decodeDirectoryKnown);
    // Holds the address each key's member pointer reaches in one record; the set ends as large as
    // the key table only when no two keys share a field.
    std::set<const void*> fields;
    // ASSERT rather than EXPECT, because the loop indexes kExpected up to the key count and a
    // longer key table would read past the list.
    ASSERT_EQ(std::size(kExpected), kPreferenceKeys.size());
    for (std::size_t i = 0; i < kPreferenceKeys.size(); ++i) {
        SCOPED_TRACE(kExpected[i].name);
        const PreferenceKey& key = kPreferenceKeys[i];
        EXPECT_STREQ(key.name, kExpected[i].name);
        EXPECT_EQ(text(defaults, key), kExpected[i].value);
        EXPECT_EQ(key.saved, kExpected[i].saved);
        // Stored as const void* so that members of different types can sit in one set.
        fields.insert(std::visit([&](auto field) -> const void* { return &(defaults.*field); }, key.field));
    }
    EXPECT_EQ(fields.size(), kPreferenceKeys.size()) << "two keys fill one field";
}

// Points the user's settings at a fresh folder, so that no test reads or writes the real file.
class PreferencesStoreTest : public test::TestDirectory {
protected:
    void SetUp() override
    {
        TestDirectory::SetUp();
        // Redirects user-scope INI settings below root_/config; file_ names the file the code
        // under test is expected to use below that folder.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(root_ + "/config"));
        file_ = root_ + "/config/Ulvanic/Velbrin.ini";
    }

    void writeStore(const std::string& content)
    {
        // The folders are made first because the store's parent folders do not exist in a fresh
        // test directory.
        std::filesystem::create_directories(root_ + "/config/Ulvanic");
        write(file_, content);
    }

    // Flattens a whole record into "name=value;" pairs in key order, ending with the known flag.
    // One EXPECT_EQ then compares every field and shows them all on failure; the defaults start
    // "buffersize=32768;cleanupmime=false;".
    static std::string all(const Preferences& p)
    {
        std::string out;
        for (const PreferenceKey& key : kPreferenceKeys)
            out += std::string(key.name) + "=" + text(p, key) + ";";
        return out + "known=" + (p.decodeDirectoryKnown ? "true" : "false");
    }

    std::string file_;
};

TEST_F(PreferencesStoreTest, NoStoreOrAnEmptyOneGivesTheDefaults)
{
    // Both a missing file and an empty one must load as exactly the default record.
    const std::string defaults = all(Preferences{});
    EXPECT_EQ(all(loadPreferences()), defaults);
    writeStore("");
    EXPECT_EQ(all(loadPreferences()), defaults);
}

// Each case writes a store, loads it and lists only the fields whose text differs from the
// defaults, then "known". An empty expected string means every field fell back to its default.
TEST_F(PreferencesStoreTest, LoadReadsEachValueByItsTypeAndMendsWhatCannotStand)
{
    const std::string out = root_ + "/out/deep";
    // kValueRoom characters is one too many, so that case is skipped, while fitting, one shorter,
    // must load whole.
    const std::string longText(kValueRoom, 'x');
    const std::string fitting(kValueRoom - 1, 'y');
    const struct {
        std::string store;
        std::string expected; // the fields that differ from the defaults, in key order
        const char* why;
    } kCases[] = {
        {"[General]\nbuffersize=4096\ncleanupmime=true\ncreatetimestampeddirectories=true\n"
         "deleteoriginalfiles=true\nfancymimedecoding=false\nhelpfile=/doc/help.html\nopendecodedfiles=true\n",
         "buffersize=4096;cleanupmime=true;createtimestampeddirectories=true;deleteoriginalfiles=true;"
         "fancymimedecoding=false;helpfile=/doc/help.html;opendecodedfiles=true;",
         "every value in its text form"},
        {"[General]\nusedecodedirectory=true\n", "", "in use without a directory: off"},
        {"[General]\ndecodedirectory=\nusedecodedirectory=true\n", "known", "in use with an empty one: off"},
        {"[General]\ndecodedirectory=" + out + "\\r\\nsecond line\nusedecodedirectory=true\n",
         "decodedirectory=" + out + ";usedecodedirectory=true;known", "first line of a text; directory made"},
        {"[General]\ndecodedirectory=" + longText + "\ndeleteoriginalfiles=true\nusedecodedirectory=true\n",
         "deleteoriginalfiles=true;", "too long: skipped alone, the values after it still load"},
        {"[General]\nhelpfile=" + fitting + "\n", "helpfile=" + fitting + ";", "longest text that fits"},
        {"[General]\nbuffersize=12ab\ncleanupmime=yes\nfancymimedecoding=FALSE\n", "", "what does not parse"},
        {"[General]\nbuffersize=-7\n", "buffersize=-7;", "a negative size"},
        {"[General]\nbuffersize=99999999999\n", "", "a size beyond 32 bits"},
        {"[General]\ndeleteoriginalfiles=true, false\nother=true\n[Other]\ncleanupmime=true\n", "",
         "a list, an unknown name and another section"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // A fresh file name each time: the settings cache files by name.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(root_ + "/config-" + std::to_string(&c - kCases)));
        // &c - kCases is the index of the case, giving config-0, config-1 and so on, the same
        // folder passed to setPath just above.
        file_ = root_ + "/config-" + std::to_string(&c - kCases) + "/Ulvanic/Velbrin.ini";
        std::filesystem::create_directories(std::filesystem::path(file_).parent_path());
        write(file_, c.store);

        const Preferences loaded = loadPreferences();
        std::string differences;
        const Preferences defaults;
        for (const PreferenceKey& key : kPreferenceKeys) {
            // Compared by text: "buffersize=12ab" does not parse, leaves 32768 and so adds nothing
            // to the differences.
            if (text(loaded, key) != text(defaults, key))
                differences += std::string(key.name) + "=" + text(loaded, key) + ";";
        }
        // Appended last to match the expected strings; the case with an empty decodedirectory
        // yields only "known".
        if (loaded.decodeDirectoryKnown)
            differences += "known";
        EXPECT_EQ(differences, c.expected);
    }
    // Only the multi-line case names this directory; loading it must have created it, and that is
    // checked once after all the cases.
    EXPECT_TRUE(std::filesystem::is_directory(out));
}

// Saving writes every key except helpfile, sorted by name. It keeps the file's own helpfile and
// the unknown zzz, and a reload returns the saved record with the file's helpfile.
TEST_F(PreferencesStoreTest, SaveWritesTheEightValuesAsTextAndKeepsTheOthers)
{
    writeStore("[General]\nhelpfile=/doc/help.html\nzzz=kept\n");
    Preferences saved;
    saved.fancyMIMEDecoding = false;
    saved.cleanupMIME = true;
    saved.decodeDirectory = root_ + "/out";
    saved.decodeDirectoryKnown = true;
    saved.useDecodeDirectory = true;
    saved.bufferSize = 4096;
    saved.deleteOriginalFiles = true;
    saved.createTimestampedDirectories = true;
    // Set so the check can show that saving leaves the stored helpfile alone.
    saved.helpFile = "/never/saved";

    savePreferences(saved);

    EXPECT_EQ(read(file_), "[General]\n"
                           "buffersize=4096\n"
                           "cleanupmime=true\n"
                           "createtimestampeddirectories=true\n"
                           "decodedirectory=" +
                               root_ +
                               "/out\n"
                               "deleteoriginalfiles=true\n"
                               "fancymimedecoding=false\n"
                               "helpfile=/doc/help.html\n"
                               "opendecodedfiles=false\n"
                               "usedecodedirectory=true\n"
                               "zzz=kept\n");
    // The reload must match what was saved in every field but helpfile, which comes from the file.
    Preferences expected = saved;
    expected.helpFile = "/doc/help.html";
    EXPECT_EQ(all(loadPreferences()), all(expected));
}

TEST_F(PreferencesStoreTest, TextsWithSeparatorsComeBackUnchanged)
{
    Preferences saved;
    // The directory name holds a space, a comma, a semicolon, an equals sign, quotes and an at
    // sign; the save and load round trip must return it byte for byte.
    saved.decodeDirectory = root_ + "/a b, c; d=\"e\" @f";
    saved.decodeDirectoryKnown = true;
    savePreferences(saved);
    EXPECT_EQ(loadPreferences().decodeDirectory, saved.decodeDirectory);
}

TEST_F(PreferencesStoreTest, AStoreThatCannotBeWrittenThrows)
{
    // A file where the folder should be stops even the super-user.
    write(root_ + "/config", "");
    // Since config is a plain file, the folder below it cannot be made. The save must throw
    // WindowsError with ENOTDIR and a text that contains the catalogue key.
    try {
        savePreferences(Preferences{});
        // Reached only when savePreferences returns without throwing.
        FAIL() << "no error";
    } catch (const Vek::WindowsError& error) {
        EXPECT_EQ(error.errorCode(), ENOTDIR);
        EXPECT_NE(std::string(error.what()).find("cantwritepreferences"), std::string::npos) << error.what();
    }
}

// Replaces the process-wide record and reads it back, then puts the earlier record back so later
// tests start from the one they had.
TEST(PreferencesTest, TheProcessWideRecordIsReplacedWhole)
{
    Preferences changed;
    changed.decodeDirectory = "/somewhere";
    changed.openDecodedFiles = true;
    const Preferences before = currentPreferences();
    setCurrentPreferences(changed);
    EXPECT_EQ(currentPreferences().decodeDirectory, "/somewhere");
    EXPECT_TRUE(currentPreferences().openDecodedFiles);
    setCurrentPreferences(before);
}

} // namespace
