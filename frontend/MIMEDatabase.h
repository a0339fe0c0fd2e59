// QtCore's MIME database, for the extensions of content types.
#pragma once

#include <string>

// The preferred extension, without its dot, of a lower-case content type; "" when the database
// knows none. Fits setSuffixLookup.
std::string mimeDatabaseSuffix(const std::string& type);
