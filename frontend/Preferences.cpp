// The stored names of the preferences and the fields they fill.
#include "Preferences.h"

// One table, so that loading and saving need no code per key.
const std::array<PreferenceKey, 9> kPreferenceKeys = {{
    {"buffersize", &Preferences::bufferSize, true},
    {"cleanupmime", &Preferences::cleanupMIME, true},
    {"createtimestampeddirectories", &Preferences::createTimestampedDirectories, true},
    {"decodedirectory", &Preferences::decodeDirectory, true},
    {"deleteoriginalfiles", &Preferences::deleteOriginalFiles, true},
    {"fancymimedecoding", &Preferences::fancyMIMEDecoding, true},
    {"helpfile", &Preferences::helpFile, false},
    {"opendecodedfiles", &Preferences::openDecodedFiles, true},
    {"usedecodedirectory", &Preferences::useDecodeDirectory, true},
}};
