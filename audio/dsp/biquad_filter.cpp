#include <cmath>

#include "audio/dsp/dsp_kernels.h"

namespace kelvane::audio {

namespace {

// The sum of |h[k]| bounds how much the recursion amplifies an error made in one frame; past this,
// single precision drifts more than 1e-7 from double on full-scale input.
constexpr double kSinglePrecisionGain = 16;

double feedbackGain(const BiquadCoefficients& c) {
  double previous = 0, current = 1, sum = 1;
  for (int k = 1; k < 2048 && sum <= kSinglePrecisionGain; ++k) {
    const double next = -c.a1 * current - c.a2 * previous;
    previous = current;
    current = next;
    sum += std::fabs(next);
    if (std::fabs(current) + std::fabs(previous) < 1e-12) break;  // the rest adds nothing
  }
  return sum;
}

}  // namespace

// h[k] of 1 / (1 + a1 z^-1 + a2 z^-2): each term from the two before it.
BiquadFilter biquadFilterFor(const BiquadCoefficients& c) {
  BiquadFilter f{};
  f.c = c;
  double* h = f.feedbackResponse + 2;
  h[0] = 1;
  h[1] = -c.a1;
  for (int k = 2; k <= 8; ++k) h[k] = -c.a1 * h[k - 1] - c.a2 * h[k - 2];
  f.singlePrecision = feedbackGain(c) <= kSinglePrecisionGain;
  for (int n = 0; n < 8; ++n) {
    const double g = c.b0 * h[n] + c.b1 * h[n - 1] + c.b2 * h[n - 2];
    for (int j = 0; n + j < 8; ++j) f.blockColumns[j][n + j] = static_cast<float>(g);
    f.blockX1[n] = static_cast<float>(c.b1 * h[n] + c.b2 * h[n - 1]);
    f.blockX2[n] = static_cast<float>(c.b2 * h[n]);
    f.blockY1[n] = static_cast<float>(h[n + 1]);
    f.blockY2[n] = static_cast<float>(-c.a2 * h[n]);
  }
  return f;
}

}  // namespace kelvane::audio
