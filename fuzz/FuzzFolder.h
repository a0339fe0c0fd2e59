// The frame every fuzz target runs an input in: the catalogue, a fresh output folder, expected errors.
#pragma once

#include "StringTable.h"
#include "VekError.h"
#include "Vekbytebuf.h"
#include "VelbrinGlobals.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fuzz {

// Inputs beyond this are skipped: larger ones find nothing new and make every run slow.
inline constexpr std::size_t kMaxInput = 1 << 20;

// Makes a fresh folder under $TMPDIR (else /tmp) current for its lifetime, then goes back and removes it, so that
// no run sees the files of the one before.
class FuzzFolder {
public:
    FuzzFolder()
    {
        if (!::getcwd(previous_, sizeof previous_))
            std::abort();
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/velbrin-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()) || ::chdir(pattern.c_str()) != 0)
            std::abort();
        path_ = pattern;
    }
    ~FuzzFolder()
    {
        if (::chdir(previous_) != 0)
            std::abort();
        forceRemove(path_);
    }
    FuzzFolder(const FuzzFolder&) = delete;
    FuzzFolder& operator=(const FuzzFolder&) = delete;

private:
    // Decoded modes may leave a directory unreadable to its owner; give the rights back first.
    static void forceRemove(const std::filesystem::path& path)
    {
        namespace fs = std::filesystem;
        std::error_code ignored;
        if (fs::is_directory(fs::symlink_status(path, ignored))) {
            fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
            for (const auto& entry : fs::directory_iterator(path, ignored))
                forceRemove(entry.path());
        }
        fs::remove(path, ignored);
    }

    char previous_[PATH_MAX];
    std::filesystem::path path_;
};

// Errors are what a decoder gives for bad input: an expected result, not a crash. With
// VELBRIN_FUZZ_STRICT set, an exception outside Vek::Error aborts, to find where the engine lets
// a library error through.
template <class Run> void expectErrors(Run run)
{
    static const bool once = [] {
        registerMessages();
        setLanguage(Language::English);
        return true;
    }();
    (void)once;
    static const bool strict = std::getenv("VELBRIN_FUZZ_STRICT") != nullptr;
    try {
        run();
    } catch (const Vek::Error& error) {
        (void)error.what();
    } catch (const std::exception& error) {
        if (strict) {
            std::fprintf(stderr, "exception outside Vek::Error: %s\n", error.what());
            std::abort();
        }
    }
}

// The fuzz data as a read-only stream buffer.
inline Vek::bytebuf bytes(const std::uint8_t* data, std::size_t size)
{
    const char* begin = reinterpret_cast<const char*>(data);
    return Vek::bytebuf(begin, begin + size);
}

} // namespace fuzz
