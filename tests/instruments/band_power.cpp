#include "band_power.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "render_probe.h"

namespace kelvane::testing {

namespace {

// In-place radix-2 transform of re + i·im, n a power of two. Plain pointers keep it quick in
// unoptimised builds too.
void fft(double* re, double* im, std::size_t n) {
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(re[i], re[j]), std::swap(im[i], im[j]);
  }
  for (std::size_t half = 1; half < n; half <<= 1) {
    const double angle = -std::numbers::pi / static_cast<double>(half);
    for (std::size_t k = 0; k < half; ++k) {
      const double wr = std::cos(angle * static_cast<double>(k)), wi = std::sin(angle * static_cast<double>(k));
      for (std::size_t a = k; a < n; a += 2 * half) {
        const std::size_t b = a + half;
        const double tr = re[b] * wr - im[b] * wi, ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr, im[b] = im[a] - ti;
        re[a] += tr, im[a] += ti;
      }
    }
  }
}

// Sums per-bin powers of a window of `frames` frames into bands. Bins between 0 and the Nyquist
// frequency stand for their negative twins as well.
BandPowers bandSums(std::span<const double> perBin, std::size_t frames) {
  BandPowers power{};
  for (std::size_t k = 0; k <= frames / 2; ++k) {
    const double weight = k == 0 || k == frames / 2 ? 1 : 2;
    const double hz = static_cast<double>(k) * kRate / static_cast<double>(frames);
    std::size_t band = 0;
    while (band + 1 < kBands && hz >= kBandEdgesHz[band + 1]) ++band;
    power[band] += weight * perBin[k];
  }
  return power;
}

}  // namespace

BandVariance::BandVariance(std::size_t windowFrames)
    : frames_(windowFrames),
      sumRe_(windowFrames / 2 + 1),
      sumIm_(windowFrames / 2 + 1),
      sumOfSquares_(windowFrames / 2 + 1),
      re_(windowFrames),
      im_(windowFrames) {}

void BandVariance::add(std::span<const float> window) {
  // Two real windows share one complex transform: the first as its real part, the second as its
  // imaginary part.
  double* into = pending_ ? im_.data() : re_.data();
  for (std::size_t i = 0; i < frames_; ++i) into[i] = window[i];
  if (!pending_) {
    pending_ = true;
    return;
  }
  pending_ = false;
  fft(re_.data(), im_.data(), frames_);
  for (std::size_t k = 0; k <= frames_ / 2; ++k) {
    const std::size_t mirror = (frames_ - k) % frames_;
    // First = (Z[k] + conj Z[−k]) / 2, second = (Z[k] − conj Z[−k]) / 2i.
    accumulate(k, (re_[k] + re_[mirror]) / 2, (im_[k] - im_[mirror]) / 2);
    accumulate(k, (im_[k] + im_[mirror]) / 2, (re_[mirror] - re_[k]) / 2);
  }
  count_ += 2;
}

void BandVariance::accumulate(std::size_t bin, double re, double im) {
  sumRe_[bin] += re, sumIm_[bin] += im;
  sumOfSquares_[bin] += re * re + im * im;
}

BandPowers BandVariance::bands() {
  if (pending_) {  // an odd window out, transformed alone
    std::fill(im_.begin(), im_.end(), 0.0);
    fft(re_.data(), im_.data(), frames_);
    for (std::size_t k = 0; k <= frames_ / 2; ++k) accumulate(k, re_[k], im_[k]);
    ++count_;
    pending_ = false;
  }
  const auto m = static_cast<double>(count_);
  std::vector<double> variance(frames_ / 2 + 1);
  for (std::size_t k = 0; k < variance.size(); ++k)
    variance[k] = (sumOfSquares_[k] - (sumRe_[k] * sumRe_[k] + sumIm_[k] * sumIm_[k]) / m) / (m - 1);
  return bandSums(variance, frames_);
}

BandPowers whiteNoiseThrough(std::span<const double> impulse, std::span<const double> envelope) {
  const std::size_t frames = envelope.size();
  const std::size_t lags = std::min(impulse.size(), frames);
  // E[y[n]·y[n+d]] = envelope[n]·envelope[n+d]·(1/3)·Σ_{j≤n} h[j]·h[j+d]: the filter starts at rest
  // when the noise starts. Summed over n, per lag d; beyond the impulse response no lag correlates.
  std::vector<double> byLag(frames, 0.0);
  const double *h = impulse.data(), *g = envelope.data();
  for (std::size_t d = 0; d < lags; ++d) {
    double filtered = 0, sum = 0;
    for (std::size_t n = 0; n + d < frames; ++n) {
      if (n + d < impulse.size()) filtered += h[n] * h[n + d];
      sum += g[n] * g[n + d] * filtered;
    }
    byLag[d] = sum / 3;
  }
  // E|Y_k|² = Σ over lags −(N−1)…N−1 of byLag(|d|)·e^(−iω_k·d); lags d and d − N fall on one bin of the transform.
  std::vector<double> re(frames), im(frames, 0.0);
  re[0] = byLag[0];
  for (std::size_t j = 1; j < frames; ++j) re[j] = byLag[j] + byLag[frames - j];
  fft(re.data(), im.data(), frames);
  return bandSums(re, frames);
}

}  // namespace kelvane::testing
