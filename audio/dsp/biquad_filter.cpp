#include "audio/dsp/dsp_kernels.h"

namespace kelvane::audio {

// h[k] of 1 / (1 + a1 z^-1 + a2 z^-2): each term from the two before it.
BiquadFilter biquadFilterFor(const BiquadCoefficients& c) {
  BiquadFilter f{};
  f.c = c;
  double* h = f.feedbackResponse + 2;
  h[0] = 1;
  h[1] = -c.a1;
  for (int k = 2; k <= 8; ++k) h[k] = -c.a1 * h[k - 1] - c.a2 * h[k - 2];
  return f;
}

}  // namespace kelvane::audio
