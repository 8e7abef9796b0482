#pragma once
// Keeps what goes to a sound device safe to hear: a sample that is not a finite number becomes
// silence, and the signal is limited to full scale (±1). The render thread applies it to every
// quantum before the device (and any tap) sees it; it counts what it changed, so that the control
// thread can warn once. Nothing here waits, locks or allocates on the render thread.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvane::audio {

class OutputGuard {
 public:
  // Render thread.
  void apply(float* samples, std::size_t count) noexcept {
    std::uint64_t silenced = 0, limited = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const float x = samples[i];
      if (!std::isfinite(x)) {
        samples[i] = 0;
        ++silenced;
      } else if (std::abs(x) > 1) {
        samples[i] = std::copysign(1.0f, x);
        ++limited;
      }
    }
    if (silenced) silenced_.fetch_add(silenced, std::memory_order_relaxed);
    if (limited) limited_.fetch_add(limited, std::memory_order_relaxed);
  }

  std::uint64_t silencedSamples() const { return silenced_.load(std::memory_order_relaxed); }
  std::uint64_t limitedSamples() const { return limited_.load(std::memory_order_relaxed); }

  // Control thread: the warning, the first time something has been changed; empty otherwise and
  // ever after.
  std::string takeWarning();

 private:
  std::atomic<std::uint64_t> silenced_{0};
  std::atomic<std::uint64_t> limited_{0};
  std::atomic<bool> warned_{false};
};

}  // namespace kelvane::audio
