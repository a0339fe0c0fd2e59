// The name of the module velbrin-decode loads for the MIME database, and its entry point.
#pragma once

#include <cstddef>

// Next to the program.
inline constexpr char kMIMEDatabaseModule[] = "libvelbrin-mime.so";
inline constexpr char kMIMESuffixEntry[] = "velbrinMIMESuffix";
using MIMESuffixEntry = std::size_t (*)(const char* type, char* out, std::size_t room);
inline constexpr char kMIMEActiveEntry[] = "velbrinMIMEActive";
// 1 when the file runs code or loads from the network when opened (mimeDatabaseActive).
using MIMEActiveEntry = int (*)(const char* path);
