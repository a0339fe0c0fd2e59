// The test program's set-up: the message catalogue, in English unless a test asks otherwise, and
// the MIME database as the desktop program has it.
#include "Interface.h"
#include "MIMEDatabase.h"
#include "StringTable.h"
#include "VelbrinGlobals.h"

#include <gtest/gtest.h>

namespace {

class CatalogueEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        registerMessages();
        setLanguage(Language::English);
        setSuffixLookup(&mimeDatabaseSuffix);
        setActiveLookup(&mimeDatabaseActive);
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CatalogueEnvironment);

} // namespace
