#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kelvane::audio {

// Every graph renders in blocks of this many frames, as the W3C Web Audio API specifies.
inline constexpr std::size_t kRenderQuantumFrames = 128;

using Frame = std::int64_t;

// The first frame whose time is at or after `seconds`. A product like 0.05 * 48000 can land a
// hair above a whole number, so values within a millionth of a frame count as that frame.
inline Frame frameAtOrAfter(double seconds, double sampleRate) {
  return static_cast<Frame>(std::ceil(seconds * sampleRate - 1e-6));
}

}  // namespace kelvane::audio
