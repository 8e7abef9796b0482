#include "audio/dsp/dsp_kernels.h"

namespace kelvane::audio {

// Eight frames of the recursion y[k] = b0 x[k] + b1 x[k-1] + b2 x[k-2] - a1 y[k-1] - a2 y[k-2] as
// sums: over the block's inputs through g, and over the two inputs and outputs before it.
BiquadFilter biquadFilterFor(const BiquadCoefficients& c) {
  BiquadFilter f{};
  f.c = c;
  // The feedback's impulse response.
  double h[9];
  h[0] = 1;
  h[1] = -c.a1;
  for (int k = 2; k <= 8; ++k) h[k] = -c.a1 * h[k - 1] - c.a2 * h[k - 2];
  double* g = f.response + 8;
  g[0] = c.b0;
  g[1] = c.b0 * h[1] + c.b1;
  for (int k = 2; k < 8; ++k) g[k] = c.b0 * h[k] + c.b1 * h[k - 1] + c.b2 * h[k - 2];
  for (int k = 0; k < 8; ++k) {
    f.fromX1[k] = c.b1 * h[k] + (k > 0 ? c.b2 * h[k - 1] : 0.0);
    f.fromX2[k] = c.b2 * h[k];
    f.fromY1[k] = h[k + 1];
    f.fromY2[k] = -c.a2 * h[k];
  }
  return f;
}

}  // namespace kelvane::audio
