#pragma once
// Note onsets in a recording, and how far they lie from a regular grid.
#include <cmath>
#include <cstddef>
#include <vector>

namespace kelvane::live_test {

// Frames at which a note begins: the signal rises above `threshold` after at least `quietFrames`
// frames below it. Identical notes cross at the same point of their attack, so the differences
// between onsets are exact to a frame.
inline std::vector<std::size_t> findOnsets(const std::vector<float>& x, float threshold, std::size_t quietFrames) {
  std::vector<std::size_t> onsets;
  std::size_t quiet = quietFrames;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::abs(x[i]) > threshold) {
      if (quiet >= quietFrames) onsets.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

struct GridFit {
  std::size_t count = 0;
  double meanErrorMs = 0, rmsErrorMs = 0, maxErrorMs = 0;  // from the best-fitting grid
  bool allOnGrid = false;  // every onset within half a period of a grid point
};

// Fits onsets (frames) to a grid of `periodFrames` with the best offset; errors in milliseconds.
inline GridFit fitGrid(const std::vector<std::size_t>& onsets, double periodFrames, double rate) {
  GridFit fit;
  fit.count = onsets.size();
  if (onsets.empty()) return fit;
  std::vector<double> residual;
  for (std::size_t o : onsets) {
    const double d = static_cast<double>(o) - static_cast<double>(onsets[0]);
    residual.push_back(d - std::round(d / periodFrames) * periodFrames);
  }
  double mean = 0;
  for (double r : residual) mean += r;
  mean /= static_cast<double>(residual.size());
  double sq = 0, worst = 0;
  for (double r : residual) {
    sq += (r - mean) * (r - mean);
    worst = std::max(worst, std::abs(r - mean));
  }
  fit.meanErrorMs = mean / rate * 1000;
  fit.rmsErrorMs = std::sqrt(sq / static_cast<double>(residual.size())) / rate * 1000;
  fit.maxErrorMs = worst / rate * 1000;
  fit.allOnGrid = worst < periodFrames / 4;
  return fit;
}

}  // namespace kelvane::live_test
