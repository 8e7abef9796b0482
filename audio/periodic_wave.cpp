/*
 * Builds one cycle of a waveform by summing harmonics into a 4096-entry table, scaled to a peak of
 * 1 unless the caller declines, and reads it back by linear interpolation. The sine and square
 * builders only fill in coefficients and go through create.
 */
#include "audio/periodic_wave.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvane::audio {

std::shared_ptr<const PeriodicWave> PeriodicWave::create(float, std::span<const float> real,
                                                         std::span<const float> imag, bool disableNormalization) {
  auto wave = std::make_shared<PeriodicWave>();
  const std::size_t n = 4096;
  wave->table_.assign(n, 0.0f);
  // Starts at 1, so entry 0, the constant offset, is ignored. imag must be at least as long as
  // real, whose size sets the loop.
  for (std::size_t k = 1; k < real.size(); ++k)
    for (std::size_t i = 0; i < n; ++i) {
      const double x = 2 * std::numbers::pi * static_cast<double>(k * i) / n;
      wave->table_[i] += static_cast<float>(real[k] * std::cos(x) + imag[k] * std::sin(x));
    }
  if (!disableNormalization) {
    float peak = 0;
    for (float v : wave->table_) peak = std::max(peak, std::abs(v));
    // An all-zero table has no peak to divide by and stays silent.
    if (peak > 0)
      for (float& v : wave->table_) v /= peak;
  }
  return wave;
}

std::shared_ptr<const PeriodicWave> PeriodicWave::createSine(float sampleRate) {
  const float real[] = {0, 0}, imag[] = {0, 1};
  return create(sampleRate, real, imag, false);
}

std::shared_ptr<const PeriodicWave> PeriodicWave::createSquare(float sampleRate) {
  std::vector<float> real(64, 0.0f), imag(64, 0.0f);
  // Odd harmonics only, at 4/(πk): 1.273, 0.424, 0.255 and so on up to k = 63.
  for (std::size_t k = 1; k < 64; k += 2) imag[k] = static_cast<float>(4 / (std::numbers::pi * static_cast<double>(k)));
  return create(sampleRate, real, imag, false);
}

PeriodicWave::Tables PeriodicWave::tablesFor(float) const { return {table_.data(), table_.data(), 0}; }

float PeriodicWave::sampleAt(const Tables& tables, double phaseCycles) const {
  // The phase lies in [0, 1), so the index needs no modulo or floor (both cost more than the rest).
  const std::size_t size = table_.size();
  const double index = phaseCycles * static_cast<double>(size);
  const auto whole = static_cast<std::size_t>(index);
  const std::size_t i0 = whole < size ? whole : whole % size;
  // The last entry blends into the first, closing the cycle: phase 0.9999 gives index 4095.59, so
  // entry 4095 weighs 0.41 and entry 0 weighs 0.59.
  const std::size_t i1 = i0 + 1 < size ? i0 + 1 : 0;
  const auto frac = static_cast<float>(index - static_cast<double>(whole));
  return tables.lower[i0] * (1 - frac) + tables.lower[i1] * frac;
}

}  // namespace kelvane::audio
