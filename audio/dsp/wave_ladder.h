#pragma once
// How a wave's ladder of band-limited tables is chosen and read: shared by PeriodicWave and the
// kernels that read it, so every path picks the same tables by the same arithmetic.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace kelvane::audio {

// Three tables per octave: each drops the partials that would alias a third of an octave higher.
inline constexpr unsigned kRangesPerOctave = 3;

// readIndex - floor(readIndex / size) * size, without a library call for floor.
inline double wrapReadIndex(double readIndex, double size, double inverseSize) {
  const double cycles = readIndex * inverseSize;
  auto whole = static_cast<double>(static_cast<std::int64_t>(cycles));
  if (cycles < whole) whole -= 1.0;
  return readIndex - whole * size;
}

// log2 for table selection: the atanh series on the mantissa, within 1e-7 of log2f and several times
// faster. The tables blend continuously, so the difference is inaudible and far below float noise.
inline float fastLog2(float x) {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  auto exponent = static_cast<int>((bits >> 23) & 0xffu) - 127;
  auto mantissa = std::bit_cast<float>((bits & 0x7fffffu) | 0x3f800000u);  // [1, 2)
  const bool high = mantissa > std::numbers::sqrt2_v<float>;
  mantissa = high ? mantissa * 0.5f : mantissa;
  exponent = high ? exponent + 1 : exponent;
  const float s = (mantissa - 1.0f) / (mantissa + 1.0f);  // |s| <= 0.172
  const float s2 = s * s;
  const float series = s * (2.0f + s2 * (2.0f / 3 + s2 * (2.0f / 5 + s2 * (2.0f / 7 + s2 * (2.0f / 9)))));
  return static_cast<float>(exponent) + series * std::numbers::log2e_v<float>;
}

// The fractional index of the tables for a fundamental, clamped to the ladder: one range up from the
// octaves above the lowest full-band fundamental, so partials are culled just before they would alias.
// A negative frequency has the partials of its magnitude; 0 Hz counts as half the lowest fundamental.
inline float pitchRangeOf(float fundamentalHz, float log2LowestFundamental, unsigned numberOfRanges) {
  const float frequency = std::fabs(fundamentalHz);
  const float octavesAboveLowest = frequency > 0.0f ? fastLog2(frequency) - log2LowestFundamental : -1.0f;
  const float range = 1.0f + octavesAboveLowest * kRangesPerOctave;
  return std::min(std::max(range, 0.0f), static_cast<float>(numberOfRanges - 1));
}

}  // namespace kelvane::audio
