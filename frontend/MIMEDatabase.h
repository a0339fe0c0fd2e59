// QtCore's MIME database, for the extensions of content types.
#pragma once

#include <string>

// The preferred extension, without its dot, of a lower-case content type; "" when the database
// knows none. Fits setSuffixLookup.
std::string mimeDatabaseSuffix(const std::string& type);
// Whether the file's type, by its name or by its content, is or derives from one that runs code
// or loads from the network when opened. Fits setActiveLookup.
bool mimeDatabaseActive(const std::string& path);
