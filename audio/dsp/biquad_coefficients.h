#pragma once
// Normalised biquad coefficients (a0 = 1) by the W3C Web Audio API's formulas.
namespace kelvane::audio {

enum class BiquadFilterType { Lowpass, Highpass, Bandpass };

struct BiquadCoefficients {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// `frequency` in Hz, clamped to [0, Nyquist] as the standard says; `q` as the type reads it.
BiquadCoefficients biquadCoefficients(BiquadFilterType type, double frequency, double q, double sampleRate);

}  // namespace kelvane::audio
