#pragma once
// A fixed histogram of durations that one thread fills and any thread reads: counters only, so
// recording allocates nothing, takes no lock and costs a few instructions. Bins are 1 µs wide up
// to 4 ms, 10 µs up to 40 ms and 100 µs up to 400 ms; longer times share the last bin (the exact
// worst is kept beside it by its user).
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kelvane::audio {

class TimeHistogram {
 public:
  // Writer thread only.
  void record(std::int64_t nanoseconds) noexcept {
    auto& bin = bins_[binOf(nanoseconds)];
    bin.store(bin.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  // Any thread: the duration, in seconds, at or below which `fraction` (0 to 1) of the recorded ones
  // lie, as the upper edge of its bin (so never below the true value, up to 400 ms); 0 when empty.
  double quantileSeconds(double fraction) const noexcept;

 private:
  static constexpr std::size_t kFine = 4000, kMedium = 3600, kCoarse = 3600;
  static constexpr std::size_t kBins = kFine + kMedium + kCoarse + 1;

  static std::size_t binOf(std::int64_t nanoseconds) noexcept {
    const std::int64_t us = nanoseconds > 0 ? nanoseconds / 1000 : 0;
    if (us < 4000) return static_cast<std::size_t>(us);
    if (us < 40000) return kFine + static_cast<std::size_t>((us - 4000) / 10);
    if (us < 400000) return kFine + kMedium + static_cast<std::size_t>((us - 40000) / 100);
    return kBins - 1;
  }
  // The upper edge of a bin, µs.
  static double binTopMicroseconds(std::size_t bin) noexcept {
    if (bin < kFine) return static_cast<double>(bin + 1);
    if (bin < kFine + kMedium) return 4000 + 10 * static_cast<double>(bin - kFine + 1);
    if (bin < kBins - 1) return 40000 + 100 * static_cast<double>(bin - kFine - kMedium + 1);
    return 400000;
  }

  std::array<std::atomic<std::uint64_t>, kBins> bins_{};
  std::atomic<std::uint64_t> count_{0};
};

}  // namespace kelvane::audio
