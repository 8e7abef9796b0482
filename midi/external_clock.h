#pragma once
// The live transport under an external MIDI clock: Start plays from step 1 of the first bar,
// Continue resumes where it stopped, Stop stops, Song Position Pointer moves the cursor, and every
// sixth clock plays the next step, placed on the followed clock's line a fixed latency after it
// on the audio clock. The song's tempo follows the clock's (the panel shows it). Clocks missing
// for kClockLostSeconds stop the run. Runs on the control thread.
#include <cstdint>
#include <functional>
#include <string>

#include "midi/clock_follower.h"
#include "midi/message_queue.h"
#include "sequencer/transport.h"

namespace kelvane::midi {

class ExternalClock {
 public:
  static constexpr double kClockLostSeconds = 0.5;
  static constexpr int kClocksPerStep = 6;

  // `followTempo` is told the clock's tempo (30 to 300 bpm) at every clock once it can be told;
  // it is to become the song's.
  ExternalClock(sequencer::Transport& transport, std::function<void(double bpm)> followTempo, double latencySeconds)
      : transport_(transport), followTempo_(std::move(followTempo)), latency_(latencySeconds) {}

  // Takes a transport or clock message (others are left alone).
  void take(const StampedMessage& item);
  // To call now and then (steady seconds): a run whose clock has been silent too long stops.
  // Returns the message to show when it did, else empty.
  std::string check(double now);

  double bpm() const { return follower_.bpm(); }
  std::uint64_t clocks() const { return clocks_; }

 private:
  sequencer::Transport& transport_;
  std::function<void(double)> followTempo_;
  double latency_;
  ClockFollower follower_;
  long clocksIntoStep_ = 0;  // clocks since the step under the cursor was played
  bool waitingForFirstClock_ = false;
  double lastClock_ = 0;
  std::uint64_t clocks_ = 0;
};

}  // namespace kelvane::midi
