// A fresh folder under /tmp that a test works in, made current and removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace test {

class TestDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        char here[PATH_MAX];
        ASSERT_NE(::getcwd(here, sizeof here), nullptr);
        previous_ = here;
        char pattern[] = "/tmp/velbrin-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_EQ(::chdir(root_.c_str()), 0);
    }

    void TearDown() override
    {
        ASSERT_EQ(::chdir(previous_.c_str()), 0);
        std::filesystem::remove_all(root_);
    }

    static void write(const std::string& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }

    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    static std::string currentDirectory() { return std::filesystem::current_path().string(); }

    std::string root_;

private:
    std::string previous_;
};

// Blank lines decode to nothing without error, and are long enough to report progress.
inline const std::string kBlank = "\n \n\t\n";
// Bytes above 127 in the first line: no format accepts them.
inline const std::string kNoise = "\xff\xfe\x80 not an encoded file \x9c\x01\n";

} // namespace test
