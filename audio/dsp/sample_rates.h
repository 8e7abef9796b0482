#pragma once
// The sample rates the engine renders at: the range the W3C Web Audio API asks every
// implementation to support. Contexts, buffers and kernels all check against this one range.
namespace kelvane::audio {

inline constexpr float MIN_SAMPLE_RATE = 3000;
inline constexpr float MAX_SAMPLE_RATE = 768000;

// False for NaN too.
constexpr bool isSupportedSampleRate(double sampleRate) {
  return sampleRate >= MIN_SAMPLE_RATE && sampleRate <= MAX_SAMPLE_RATE;
}

}  // namespace kelvane::audio
