/*
 * Turns stamped messages into transport calls: take() places each clock on the follower's line,
 * passes on the tempo and counts clocks into steps. check() needs regular calls, since a silent
 * sender gives take() nothing to react to.
 */
#include "midi/external_clock.h"

#include <algorithm>

namespace kelvane::midi {

void ExternalClock::take(const StampedMessage& item) {
  const ShortMessage& m = item.message;
  switch (m.status) {
    case kStart:
    case kContinue:
      transport_.startExternal(m.status == kStart);
      follower_.restart();
      // The step under the cursor sounds with the first clock after Start / Continue.
      clocksIntoStep_ = 0;
      waitingForFirstClock_ = true;
      // Start also counts as a sign of life, so the sender has 0.5 s from here to deliver its
      // first clock.
      lastClock_ = item.stamp;
      break;
    case kStop:
      if (transport_.running()) transport_.stopTransport();
      break;
    // data1 holds the low seven bits: 4 and 1 give 4 + 128 = 132.
    case kSongPosition:
      // In sixteenths (six clocks each): a step of this machine.
      transport_.moveCursor(static_cast<long>(m.data1) | static_cast<long>(m.data2) << 7);
      clocksIntoStep_ = 0;
      waitingForFirstClock_ = true;
      break;
    case kClock: {
      ++clocks_;
      lastClock_ = item.stamp;
      if (!transport_.liveContext()) transport_.prepareLiveContext();
      auto& context = *transport_.liveContext();
      const double arrived = context.audioTimeAtSteady(item.stamp).value_or(context.currentTime());
      const double onLine = follower_.clock(arrived);
      if (follower_.bpm() > 0) followTempo_(std::clamp(follower_.bpm(), 30.0, 300.0));
      // The tempo is followed even while stopped; only steps need a run.
      if (!transport_.running()) break;
      // The first clock skips the increment, so clocks 1, 7 and 13 after Start play steps.
      if (waitingForFirstClock_ || ++clocksIntoStep_ == kClocksPerStep) {
        waitingForFirstClock_ = false;
        clocksIntoStep_ = 0;
        transport_.externalStep(onLine + latency_);
      }
      break;
    }
    default:
      break;
  }
}

std::string ExternalClock::check(double now) {
  if (!transport_.running() || now - lastClock_ < kClockLostSeconds) return {};
  transport_.stopTransport();
  follower_.restart();
  return "MIDI clock lost (none for 0.5 s): stopped; a Start or Continue from the sender plays again";
}

}  // namespace kelvane::midi
