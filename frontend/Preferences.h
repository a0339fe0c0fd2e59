// The preferences record: the user's decoding choices, their stored names and defaults.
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
