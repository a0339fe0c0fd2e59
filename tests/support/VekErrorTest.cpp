// Errors and the message catalogue: how an error reads.
#include "StringTable.h"
#include "VekCatalogue.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// Switches the texts to French for its lifetime and back to English on destruction, so a failing
// or skipped check still leaves English for later tests.
class French {
public:
    French() { setLanguage(Language::French); }
    ~French() { setLanguage(Language::English); }
};

TEST(VekError, StoresTheLastPathComponentOfTheRaisingFile)
{
    const struct {
        const char* file;
        const char* stored;
    } kCases[] = {
        {"C:\\dir\\Coder.cpp", "Coder.cpp"},
        {"/work/engine/decoders/Decoder.cpp", "Decoder.cpp"},
        {"C:Coder.cpp", "Coder.cpp"},
        {"Coder.cpp", "Coder.cpp"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        // Only the part after the last slash, backslash or drive colon is kept, so "C:Coder.cpp"
        // gives "Coder.cpp".
        EXPECT_EQ(Vek::Error(c.file, 1).file(), c.stored);
    }
}

TEST(VekError, EachClassReadsItsCatalogueText)
{
    // Each class fills its catalogue text with the line and file. OSError puts strerror's text
    // before the path, and WindowsError adds "System error:" first.
    EXPECT_STREQ(Vek::Error("a/Coder.cpp", 7).what(), "Error at [line 7, Coder.cpp]");
    EXPECT_STREQ(Vek::InternalError("x/Decoder.cpp", 117, "unknownformaterror").what(),
                 "Error at [line 117, Decoder.cpp]: Unknown format");
    EXPECT_STREQ(CancelError("VelbrinGlobals.cpp", 126).what(), "Decoding cancelled at user request");
    EXPECT_STREQ(UUError("UUstreambuf.cpp", 95, "badUUlinelengtherror").what(),
                 "Error at [line 95, UUstreambuf.cpp]: Bad UU line length");
    EXPECT_STREQ(GZipError("GZipstreambuf.cpp", 3, "invalid block type").what(),
                 "Error at [line 3, GZipstreambuf.cpp]: GZip error: \"invalid block type\"");
    const std::string enoent = std::strerror(ENOENT);
    EXPECT_EQ(std::string(Vek::OSError("f.cpp", 4, ENOENT, "a.txt").what()),
              "Error at [line 4, f.cpp]: " + enoent + " a.txt");
    EXPECT_EQ(std::string(Vek::WindowsError("f.cpp", 5, ENOENT, "a.txt").what()),
              "Error at [line 5, f.cpp]: System error: No such file or directory a.txt");
}

TEST(VekError, AFailedWriteNamesTheFileAndTheSystemsReason)
{
    // Noted where the write failed; the error raised after it takes the note, once.
    Vek::noteWriteFailure("Cat/cat picture.jpg", ENOSPC);
    // The noted name and ENOSPC's reason both appear, and key() stays the catalogue key.
    const Vek::WriteError full("Vekfilebuf.cpp", 9);
    EXPECT_STREQ(full.what(), "Error at [line 9, Vekfilebuf.cpp]: Can't write \"Cat/cat picture.jpg\": "
                              "No space left on device");
    EXPECT_EQ(full.key(), "writeerror");
    EXPECT_STREQ(Vek::WriteError("x.cpp", 2).what(), "Error at [line 2, x.cpp]: Can't write data");
    // A write to a descriptor without a name: named where the error is raised.
    Vek::noteWriteFailure({}, EFBIG);
    // The note carries no name, so the name passed here fills the quotes, with EFBIG's reason.
    EXPECT_STREQ(Vek::WriteError("x.cpp", 3, "big.bin").what(),
                 "Error at [line 3, x.cpp]: Can't write \"big.bin\": File too large");
}

TEST(VekError, FrenchTexts)
{
    French french;
    // The InternalError form has no space before its colon, while the OSError and WindowsError
    // forms below have one.
    EXPECT_STREQ(Vek::InternalError("Decoder.cpp", 117, "unknownformaterror").what(),
                 "Erreur à [ligne 117, Decoder.cpp]: Format inconnu");
    EXPECT_STREQ(CancelError("g.cpp", 1).what(), "Décodage interrompu.à la demande d'utilisateur");
    EXPECT_EQ(std::string(Vek::OSError("f.cpp", 4, EACCES, "a").what()),
              "Erreur à [ligne 4, f.cpp] : Erreur C : " + Vek::systemErrorText(EACCES) + " a");
    EXPECT_EQ(std::string(Vek::WindowsError("f.cpp", 5, ENOENT, "a").what()),
              "Erreur à [ligne 5, f.cpp] : Erreur système : " + Vek::systemErrorText(ENOENT) + " a");
}

TEST(VekError, TheSystemsReasonIsInTheLanguageOfTheTexts)
{
    // An error raised in one language reads in the language of the moment it is shown.
    const Vek::OSError error("f.cpp", 4, ENOSPC, "out.bin");
    {
        French french;
        // GTEST_SKIP returns from the test, and French's destructor still switches back to
        // English.
        if (systemTextLocale(Language::French) == nullptr)
            GTEST_SKIP() << "no French locale on this system (scripts/setup.sh makes fr_FR.UTF-8)";
        EXPECT_EQ(std::string(error.what()),
                  "Erreur à [ligne 4, f.cpp] : Erreur C : Aucun espace disponible sur le périphérique out.bin");
    }
    // After the block, the same object reads wholly in English again.
    EXPECT_EQ(std::string(error.what()), "Error at [line 4, f.cpp]: No space left on device out.bin");
}

TEST(VekError, ACopyReadsLikeTheOriginal)
{
    const Vek::InternalError original("Decoder.cpp", 12, "prematureeoferror");
    const std::string text = original.what();
    const Vek::InternalError copy(original);
    // The copy must give the original's text and keep its key.
    EXPECT_EQ(copy.what(), text);
    EXPECT_EQ(copy.key(), "prematureeoferror");
}

TEST(VekError, AKeyWithoutEntryIsItsOwnText)
{
    // The key has no catalogue entry, so the text is the bare key, without the line and file.
    EXPECT_STREQ(Vek::InternalError("Coder.cpp", 97, "nullbuffer").what(), "nullbuffer");
    EXPECT_EQ(Vek::messageId("nullbuffer"), -1);
    EXPECT_EQ(Vek::messageText("nullbuffer"), "nullbuffer");
}

TEST(VekCatalogue, RegisteringAKeyAgainKeepsTheFirstId)
{
    Vek::addMessage("testonlykey", 160);
    // The second registration, with 164, is ignored; id 160's text is "Untitled".
    Vek::addMessage("testonlykey", 164);
    EXPECT_EQ(Vek::messageId("testonlykey"), 160);
    EXPECT_EQ(Vek::messageText("testonlykey"), "Untitled");
}

TEST(VekCatalogue, LoadText)
{
    // -1 and an id with no text, 139, both give an empty string, while 163 has one.
    EXPECT_EQ(Vek::loadText(-1), "");
    EXPECT_EQ(Vek::loadText(139), "");
    EXPECT_EQ(Vek::loadText(163), "index.htm");
}

TEST(VekCatalogue, FormatText)
{
    EXPECT_EQ(Vek::formatString("%s", {""}), "");
    EXPECT_EQ(Vek::formatText("redirectattachment", {"photo.htm"}),
              "<p>Opening attached HTML file. If you are not automatically redirected, "
              "<A HREF=\"photo.htm\">click here</A>");
    // Placeholders beyond the values read as empty, never as memory.
    EXPECT_EQ(Vek::formatString("%d:%s:%s|%%|%5d", {3}), "3::|%|    0");
    EXPECT_EQ(Vek::formatString("%s and %d", {"x", 42}), "x and 42");
    // An empty value takes one of the spaces around it; a value keeps every space of its own.
    const struct {
        const char* format;
        std::initializer_list<Vek::FormatArg> values;
        const char* out;
    } kSpaces[] = {
        {"Unknown format %s", {""}, "Unknown format"},
        {"Format %s inconnu", {""}, "Format inconnu"},
        {"%s %s", {"No such file", ""}, "No such file"},
        {"a %s b", {"  x  "}, "a   x   b"},
        {"a %5s b", {""}, "a       b"},
        {"name:%s.", {""}, "name:."},
    };
    for (const auto& c : kSpaces) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Vek::formatString(c.format, c.values), c.out);
    }
}

TEST(VekCatalogue, AnEmptyFormatResultGivesTheTextItself)
{
    // The key has no entry, so its text is "%s"; formatting it with "" gives nothing.
    EXPECT_EQ(Vek::formatText("%s", {""}), "%s");
}

TEST(VekCatalogue, LongMessagesAreCutNotOverflowed)
{
    const std::string argument(5000, 'x');
    const std::string text = Vek::InternalError("Decoder.cpp", 1, "badsegmentedsubjecterror", argument).what();
    // The 5000-character argument is cut so the whole text is exactly kMessageLimit, with the full
    // prefix still at the start.
    EXPECT_EQ(text.size(), Vek::kMessageLimit);
    EXPECT_EQ(text.rfind("Error at [line 1, Decoder.cpp]: Unable to parse subject line: \"xxx", 0), 0u);
    // A cut never splits a UTF-8 sequence.
    std::string accents;
    for (int i = 0; i < 1000; ++i)
        accents += "\xC3\xA9";
    // 2000 bytes of two-byte sequences cut to 1022, an even count, so the cut lands on a sequence
    // boundary.
    EXPECT_EQ(Vek::formatString("%s", {accents}).size(), 1022u);
}

TEST(VekCatalogue, SystemErrorTextDropsTrailingPunctuation)
{
    const std::string text = Vek::systemErrorText(ENOENT);
    ASSERT_FALSE(text.empty());
    // It ends on neither a full stop nor a newline, so a path can follow it directly in an error
    // message.
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), '\n');
}

} // namespace
