// The preferences record: the user's decoding choices, their stored names and defaults, and where
// they are loaded from and saved to.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

struct Preferences {
    bool fancyMIMEDecoding = true;
    bool cleanupMIME = false;
    std::string decodeDirectory;
    bool useDecodeDirectory = false;
    // Kept, loaded and saved for compatibility; nothing reads it.
    std::int32_t bufferSize = 32768;
    bool deleteOriginalFiles = false;
    bool openDecodedFiles = false;
    // Loaded but never saved.
    std::string helpFile;
    bool createTimestampedDirectories = false;

    // Not stored: true once a decode directory was loaded or chosen.
    bool decodeDirectoryKnown = false;
};

// One stored value: its name in the settings and the field of the record that holds it.
struct PreferenceKey {
    using Field = std::variant<bool Preferences::*, std::int32_t Preferences::*, std::string Preferences::*>;

    const char* name;
    Field field;
    bool saved;
};

// Every stored value in ascending byte order of its name, the order values are loaded and saved in.
extern const std::array<PreferenceKey, 9> kPreferenceKeys;

// The store is the user's INI file of the organisation "Ulvanic" and the application "Velbrin";
// every value is text: "true"/"false", decimal digits, or the text itself.
inline constexpr char kOrganisationName[] = "Ulvanic";
inline constexpr char kApplicationName[] = "Velbrin";
// A stored text needs this many bytes or fewer, its terminating zero included, to be loaded.
inline constexpr std::size_t kValueRoom = 1023;

// The stored values over the defaults. A store that cannot be read, a value that does not parse
// and a value too long for kValueRoom leave the defaults of their fields and nothing is reported.
// Without a known, non-empty decode directory, usedecodedirectory is off; with one in use the
// directory is created (a failure shows when the first job tries again).
Preferences loadPreferences();
// Writes the eight saved values and leaves any other value of the store alone. Throws
// Vek::WindowsError when the store cannot be created or written.
void savePreferences(const Preferences& preferences);

// The process-wide record: loaded at start-up, read by every decode job, replaced by the
// preferences dialog. The threads meet here, so readers get a copy.
Preferences currentPreferences();
void setCurrentPreferences(const Preferences& preferences);
