// An interface for tests that keeps the warning lines a decode gives.
#pragma once

#include "Coder.h"

#include <string>
#include <vector>

namespace test {

class Warnings : public Coder::Interface {
public:
    void warning(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

} // namespace test
