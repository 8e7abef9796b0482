#include "audiofile/sample_levels.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelvane::cli {

namespace {
constexpr std::uint32_t kMagnitude = 0x7fffffff;
constexpr std::uint32_t kInfinityBits = 0x7f800000;
constexpr std::uint32_t kOneBits = 0x3f800000;
}  // namespace

SampleLevels levelsOf(const float* samples, std::size_t frames) {
  // A magnitude's bits fit a signed 32-bit integer, which the vector units compare in every
  // instruction set (unsigned comparisons of 32 bits need SSE4.1).
  std::int32_t largest = 0;
  std::size_t done = 0;
  std::uint64_t beyondAll = 0;
  // In runs short enough that the 32-bit count cannot overflow.
  while (done < frames) {
    const std::size_t run = frames - done < (std::size_t{1} << 30) ? frames - done : std::size_t{1} << 30;
    std::int32_t beyond = 0;
    for (std::size_t i = 0; i < run; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, samples + done + i, sizeof bits);
      const auto magnitude = static_cast<std::int32_t>(bits & kMagnitude);
      largest = magnitude > largest ? magnitude : largest;
      beyond += magnitude > static_cast<std::int32_t>(kOneBits) ? 1 : 0;
    }
    beyondAll += static_cast<std::uint32_t>(beyond);
    done += run;
  }
  return {.peak = std::bit_cast<float>(std::min(static_cast<std::uint32_t>(largest), kInfinityBits)),
          .beyondFull = beyondAll,
          .allFinite = static_cast<std::uint32_t>(largest) < kInfinityBits};
}

}  // namespace kelvane::cli
