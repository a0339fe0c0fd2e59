// Vek::cpuLevel: one reading of the processor's features, through the compiler's cpuid support.
#include "VekCPU.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Vek {

namespace {

// Tries the levels from the highest down and returns the first whose every feature the processor
// reports, so AVX2 without BMI2 can still give SSSE3 when ssse3 and sse4.1 are present; other
// architectures always get Scalar.
CPULevel detect()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")
        && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2"))
        return CPULevel::AVX512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2"))
        return CPULevel::AVX2;
    if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1"))
        return CPULevel::SSSE3;
#endif
    return CPULevel::Scalar;
}

// Only an exact, lower-case match lowers the limit; an unset, unknown or differently cased value
// such as "AVX2" leaves the AVX512 cap, which caps nothing.
CPULevel initialLimit()
{
    const char* wanted = std::getenv("VELBRIN_CPU");
    if (wanted == nullptr)
        return CPULevel::AVX512;
    if (std::strcmp(wanted, "scalar") == 0)
        return CPULevel::Scalar;
    if (std::strcmp(wanted, "ssse3") == 0)
        return CPULevel::SSSE3;
    if (std::strcmp(wanted, "avx2") == 0)
        return CPULevel::AVX2;
    return CPULevel::AVX512;
}

// Detected once during static initialization; the limit is atomic so setCPULevelLimit may run
// while other threads read it.
const CPULevel kDetected = detect();
std::atomic<CPULevel> gLimit{initialLimit()};

} // namespace

CPULevel cpuLevel()
{
    const CPULevel limit = gLimit.load(std::memory_order_relaxed);
    // Relies on the enumerators' order; detected AVX512 with limit SSSE3 gives SSSE3, detected
    // SSSE3 with limit AVX2 gives SSSE3.
    return kDetected < limit ? kDetected : limit;
}

CPULevel setCPULevelLimit(CPULevel limit)
{
    // Handing back the old limit lets a caller restore it afterwards.
    return gLimit.exchange(limit);
}

bool hasCarrylessMultiply()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    // The limit is checked on every call, so lowering it to Scalar also turns off carry-less
    // multiplication.
    return available && cpuLevel() != CPULevel::Scalar;
#else
    return false;
#endif
}

} // namespace Vek
