#pragma once
// Tells when the sound going to the output has fallen silent: the render thread shows it every
// sample it hands over; the control thread asks how long the output has stayed below the
// threshold. Nothing here waits, locks or allocates.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kelvane::cli {

class SilenceWatch {
 public:
  // −120 dBFS: far below anything a listener or a converter can make out.
  static constexpr float kThreshold = 1e-6f;

  // Render thread.
  void observe(const float* samples, std::size_t count) noexcept {
    std::uint64_t seen = seen_.load(std::memory_order_relaxed);
    std::uint64_t loudUntil = loudUntil_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i)
      if (!(std::abs(samples[i]) < kThreshold)) loudUntil = seen + i + 1;  // NaN counts as sound
    loudUntil_.store(loudUntil, std::memory_order_relaxed);
    seen_.store(seen + count, std::memory_order_release);
  }

  // Control thread: samples seen since the last one at or above the threshold.
  std::uint64_t quietFrames() const {
    const std::uint64_t seen = seen_.load(std::memory_order_acquire);
    const std::uint64_t loudUntil = loudUntil_.load(std::memory_order_relaxed);
    return loudUntil < seen ? seen - loudUntil : 0;  // a block observed since `seen` was read may be loud
  }

 private:
  std::atomic<std::uint64_t> seen_{0};
  std::atomic<std::uint64_t> loudUntil_{0};
};

}  // namespace kelvane::cli
