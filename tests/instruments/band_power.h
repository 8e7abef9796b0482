#pragma once
// Power per frequency band of noise, measured over many windows of sound or expected from the
// filter and envelope that shape it.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace kelvane::testing {

// Band edges in Hz at 48000 Hz: octaves down from 16 kHz, the lowest band reaching down to 0.
inline constexpr std::array<double, 7> kBandEdgesHz = {0, 1000, 2000, 4000, 8000, 16000, 24000};
inline constexpr std::size_t kBands = kBandEdgesHz.size() - 1;

using BandPowers = std::array<double, kBands>;

// For every frequency bin of a window, the variance across windows of its Fourier coefficient,
// summed per band. What every window holds alike (a tone that starts with each note) has no
// variance and counts nothing, so the figure is the power of the noise alone.
class BandVariance {
 public:
  explicit BandVariance(std::size_t windowFrames);  // a power of two

  void add(std::span<const float> window);  // windowFrames samples
  BandPowers bands();

 private:
  void accumulate(std::size_t bin, double re, double im);

  std::size_t frames_;
  std::size_t count_ = 0;
  bool pending_ = false;  // re_ holds a window that waits for a second one
  std::vector<double> sumRe_, sumIm_, sumOfSquares_;
  std::vector<double> re_, im_;
};

// The expected band powers, over a window of `envelope.size()` frames (a power of two), of
// y[n] = envelope[n] · (impulse * w)[n]: noise w with variance 1/3 (uniform on [−1, 1)), white
// from frame 0 of the window, through a filter of that impulse response, then the envelope.
BandPowers whiteNoiseThrough(std::span<const double> impulse, std::span<const double> envelope);

}  // namespace kelvane::testing
