// A main() for builds without libFuzzer: feeds every regular file below the given paths to the target.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Larger files are skipped so that a replay under the sanitizers stays quick.
constexpr std::uintmax_t kMaxReplay = 1 << 20;

bool replayFile(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxReplay)
        return false;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path root = fs::absolute(argv[i]);
        std::error_code error;
        // A crash folder that holds nothing yet is no failure.
        if (!fs::exists(root, error))
            continue;
        if (fs::is_regular_file(root)) {
            replayed += replayFile(root);
            continue;
        }
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(root, error))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        // Always the same order, so that a failure repeats.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::fprintf(stderr, "replay %s\n", file.c_str());
            replayed += replayFile(file);
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return 0;
}
