// The test program's set-up: the message catalogue, in English unless a test asks otherwise.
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
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CatalogueEnvironment);

} // namespace
