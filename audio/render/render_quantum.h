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
  const double frame = std::ceil(seconds * sampleRate - 1e-6);
  // A time no render reaches (a stop at 1e300 s) is "never", not a number that does not fit.
  if (!(frame < 0x1p62)) return INT64_MAX;
  return static_cast<Frame>(frame);
}

}  // namespace kelvane::audio
