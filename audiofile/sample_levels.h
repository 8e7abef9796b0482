#pragma once
// Levels of a block of samples in one pass: the largest magnitude, how many lie beyond full
// scale, and whether all are finite. Read on the bits (|x| orders like its bit pattern), so the
// loop vectorises: renders pass every sample through here.
#include <cstddef>
#include <cstdint>

namespace kelvane::cli {

struct SampleLevels {
  float peak = 0;               // the largest magnitude (meaningless when not all are finite)
  std::uint64_t beyondFull = 0;  // magnitudes above 1
  bool allFinite = true;
};

SampleLevels levelsOf(const float* samples, std::size_t frames);

}  // namespace kelvane::cli
