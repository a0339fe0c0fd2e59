// Processor levels for tests that hold a vector loop against the scalar one.
#pragma once

#include "VekCPU.h"

#include <vector>

namespace test {

// Caps the processor level while it lives; streams choose their loops when they are made.
class CPULevelLimit {
public:
    explicit CPULevelLimit(Vek::CPULevel level) : saved_(Vek::setCPULevelLimit(level)) {}
    ~CPULevelLimit() { Vek::setCPULevelLimit(saved_); }
    CPULevelLimit(const CPULevelLimit&) = delete;
    CPULevelLimit& operator=(const CPULevelLimit&) = delete;

private:
    Vek::CPULevel saved_;
};

// Every level this processor has, Scalar first.
inline std::vector<Vek::CPULevel> cpuLevels()
{
    Vek::CPULevel best;
    {
        CPULevelLimit all(Vek::CPULevel::AVX512);
        best = Vek::cpuLevel();
    }
    std::vector<Vek::CPULevel> levels;
    for (const Vek::CPULevel level :
         {Vek::CPULevel::Scalar, Vek::CPULevel::SSSE3, Vek::CPULevel::AVX2, Vek::CPULevel::AVX512}) {
        if (level <= best)
            levels.push_back(level);
    }
    return levels;
}

inline const char* cpuLevelName(Vek::CPULevel level)
{
    static const char* const kNames[] = {"scalar", "ssse3", "avx2", "avx512"};
    return kNames[static_cast<int>(level)];
}

} // namespace test
