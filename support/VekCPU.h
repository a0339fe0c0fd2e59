// Vek::cpuLevel: the vector instructions this processor offers, asked once, for the codecs'
// run-time choice of loop; tests lower the limit to compare a vector loop with the scalar one.
#pragma once

namespace Vek {

enum class CPULevel {
    Scalar, // plain C++ only
    SSSE3,  // SSSE3 and SSE4.1 (pshufb, 128-bit)
    AVX2,   // AVX2 and BMI2 (256-bit)
    AVX512, // AVX-512 BW and VBMI (512-bit byte shuffles)
};

// The best level the processor and the operating system support, capped by the limit.
CPULevel cpuLevel();

// Caps cpuLevel(); the default limit is AVX512, VELBRIN_CPU=scalar|ssse3|avx2 in the environment
// lowers it at start. Returns the previous limit.
CPULevel setCPULevelLimit(CPULevel limit);

// True when carry-less multiplication (pclmulqdq) is available and the limit is above Scalar.
bool hasCarrylessMultiply();

} // namespace Vek
