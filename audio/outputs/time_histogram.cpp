#include "audio/outputs/time_histogram.h"

#include <algorithm>
#include <cmath>

namespace kelvane::audio {

double TimeHistogram::quantileSeconds(double fraction) const noexcept {
  const std::uint64_t count = count_.load(std::memory_order_relaxed);
  if (count == 0) return 0;
  // The rank of the wanted value, 1-based: the median of 4 is the 2nd, p99.9 of 1000 the 999th.
  const auto rank = static_cast<std::uint64_t>(std::max(1.0, std::ceil(fraction * static_cast<double>(count))));
  std::uint64_t seen = 0;
  for (std::size_t bin = 0; bin < kBins; ++bin) {
    seen += bins_[bin].load(std::memory_order_relaxed);
    if (seen >= rank) return binTopMicroseconds(bin) * 1e-6;
  }
  return binTopMicroseconds(kBins - 1) * 1e-6;  // counted while being read
}

}  // namespace kelvane::audio
