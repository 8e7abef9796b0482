/*
 * Works out one set of filter coefficients from a type, a frequency and a q. The frequency is
 * clamped and scaled to Nyquist, its two ends get a fixed pass or silence, and the rest go through
 * the type's formula and are divided by a0.
 */
#include "audio/dsp/biquad_coefficients.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvane::audio {

namespace {

BiquadCoefficients normalise(double b0, double b1, double b2, double a0, double a1, double a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

constexpr BiquadCoefficients kPass{1, 0, 0, 0, 0};
constexpr BiquadCoefficients kSilence{0, 0, 0, 0, 0};

}  // namespace

BiquadCoefficients biquadCoefficients(BiquadFilterType type, double frequency, double q, double sampleRate) {
  const double nyquist = sampleRate / 2;
  // Normalised frequency in [0, 1], 1 being Nyquist; the ends get the limits of the formulas.
  const double f = std::clamp(frequency, 0.0, nyquist) / nyquist;
  const double w0 = std::numbers::pi * f;
  const double cosW = std::cos(w0);
  switch (type) {
    case BiquadFilterType::Lowpass: {
      if (f >= 1) return kPass;
      if (f <= 0) return kSilence;
      // Here q is in decibels: 20 more makes alpha ten times smaller. At a quarter of the sample
      // rate with q = 0, alpha is 0.5 and b0 is 0.5 / 1.5 = 1/3.
      const double alpha = std::sin(w0) / 2 * std::pow(10.0, -q / 20);
      return normalise((1 - cosW) / 2, 1 - cosW, (1 - cosW) / 2, 1 + alpha, -2 * cosW, 1 - alpha);
    }
    case BiquadFilterType::Highpass: {
      if (f >= 1) return kSilence;
      if (f <= 0) return kPass;
      const double alpha = std::sin(w0) / 2 * std::pow(10.0, -q / 20);
      return normalise((1 + cosW) / 2, -(1 + cosW), (1 + cosW) / 2, 1 + alpha, -2 * cosW, 1 - alpha);
    }
    case BiquadFilterType::Bandpass: {
      if (f <= 0 || f >= 1) return kSilence;
      // Here q is a plain divisor, so zero has to be caught before alpha is computed.
      if (q <= 0) return kPass;
      const double alpha = std::sin(w0) / (2 * q);
      return normalise(alpha, 0, -alpha, 1 + alpha, -2 * cosW, 1 - alpha);
    }
  }
  return kPass;
}

}  // namespace kelvane::audio
