#pragma once
// Told what the live transport plays, as it schedules it (ahead of the sound, by up to the
// look-ahead), for whatever follows it: MIDI out's clock and notes. Control thread.
#include <string_view>

namespace kelvane::sequencer {

class TransportListener {
 public:
  virtual ~TransportListener() = default;
  // A run begins; its first step is at `time` on the live context's clock.
  virtual void runStarted(double time) = 0;
  // The run stopped at `now`. Steps told with later times were scheduled within the look-ahead
  // and still sound; no more follow.
  virtual void runStopped(double now) = 0;
  // Step `step` (0 to 15) of the straight grid begins at `time` and lasts `duration`.
  virtual void stepScheduled(int step, double time, double duration) = 0;
  // A note of `voice` at `time`, accented or not, on a step of `stepDuration`.
  virtual void notePlayed(std::string_view voice, double time, bool accented, double stepDuration) = 0;
};

}  // namespace kelvane::sequencer
