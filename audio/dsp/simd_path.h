#pragma once
// Which instruction set the DSP kernels run on. Each kernel has a portable form (plain C++ the
// compiler vectorises at its baseline) and, on x86-64 processors with AVX2 and FMA, a wider one.
// The widest the processor supports is chosen once per process; KELVANE_SIMD=portable in the
// environment forces the portable forms (for comparing).
#include <span>
#include <string_view>

namespace kelvane::audio {

enum class SimdPath { Portable, Avx2 };

std::string_view toString(SimdPath path);

// The paths this processor can run, the portable one first.
std::span<const SimdPath> availableSimdPaths();

// The path the kernels run on now.
SimdPath activeSimdPath();

// Makes the kernels run on `path` (one of availableSimdPaths()) from now on, for tests and
// benchmarks that compare paths. Not while anything renders: a render must see one path throughout.
void useSimdPath(SimdPath path);

}  // namespace kelvane::audio
