#include "audiofile/sample_levels.h"

#include <bit>
#include <cstring>

namespace kelvane::cli {

namespace {
constexpr std::uint32_t kMagnitude = 0x7fffffff;
constexpr std::uint32_t kInfinityBits = 0x7f800000;
constexpr std::uint32_t kOneBits = 0x3f800000;
}  // namespace

SampleLevels levelsOf(const float* samples, std::size_t frames) {
  std::uint32_t largest = 0;
  std::uint32_t beyond = 0;
  std::size_t done = 0;
  std::uint64_t beyondAll = 0;
  // In runs short enough that the 32-bit count cannot overflow.
  while (done < frames) {
    const std::size_t run = frames - done < (std::size_t{1} << 30) ? frames - done : std::size_t{1} << 30;
    beyond = 0;
    for (std::size_t i = 0; i < run; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, samples + done + i, sizeof bits);
      bits &= kMagnitude;
      largest = bits > largest ? bits : largest;
      beyond += bits > kOneBits ? 1u : 0u;
    }
    beyondAll += beyond;
    done += run;
  }
  return {.peak = std::bit_cast<float>(largest < kInfinityBits ? largest : kInfinityBits),
          .beyondFull = beyondAll,
          .allFinite = largest < kInfinityBits};
}

}  // namespace kelvane::cli
