#pragma once
// Where a live context's audio clock stands against the steady clock, so that something stamped
// on another thread (a MIDI message as it arrives) can be placed on the audio clock.
//
// The render thread reports after each quantum how far it has rendered and when. A late wake-up
// makes the audio clock look behind, never ahead, so the link holds the furthest-ahead reading
// of the last quarter to half second: one wake-up on time in that window is enough, and a real
// shift (frames the output skipped, a device clock drifting) is taken up within half a second.
// Only the render thread writes; any thread reads.
#include <algorithm>
#include <atomic>
#include <optional>

namespace kelvane::audio {

class SteadyClockLink {
 public:
  static constexpr double kWindowSeconds = 0.25;

  // Render thread: the quantum just rendered ends at `audioSeconds`; it is `steadySeconds` now.
  void observe(double audioSeconds, double steadySeconds) noexcept {
    const double reading = audioSeconds - steadySeconds;
    if (!started_ || steadySeconds - windowStart_ >= kWindowSeconds) {
      previousMax_ = started_ ? currentMax_ : reading;
      currentMax_ = reading;
      windowStart_ = steadySeconds;
      started_ = true;
    } else {
      currentMax_ = std::max(currentMax_, reading);
    }
    offset_.store(std::max(previousMax_, currentMax_), std::memory_order_relaxed);
    ready_.store(true, std::memory_order_release);
  }

  // Before the output starts again after a pause (no render thread runs): the old readings no
  // longer hold.
  void restart() noexcept {
    ready_.store(false, std::memory_order_release);
    started_ = false;
  }

  // Any thread: the audio time rendered by steady time `steadySeconds`; none before the first
  // quantum.
  std::optional<double> audioTimeAt(double steadySeconds) const noexcept {
    if (!ready_.load(std::memory_order_acquire)) return std::nullopt;
    return steadySeconds + offset_.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<double> offset_{0};
  std::atomic<bool> ready_{false};
  // The render thread's own.
  bool started_ = false;
  double windowStart_ = 0, currentMax_ = 0, previousMax_ = 0;
};

}  // namespace kelvane::audio
