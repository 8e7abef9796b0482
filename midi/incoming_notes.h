#pragma once
// Note-ons from MIDI in, played through the live transport: each note's voice by the percussion
// map, at a fixed latency after the message arrived, placed on the audio clock (so a note's
// timing varies only as its arrival stamp does, not with the render quanta), at the gain its
// velocity gives (note_velocity.h). Runs on the control thread.
#include <cstdint>
#include <string>

#include "midi/message_queue.h"
#include "sequencer/transport.h"

namespace kelvane::midi {

class IncomingNotes {
 public:
  // `latencySeconds`: from a message's arrival to its note, on the audio clock.
  IncomingNotes(sequencer::Transport& transport, double latencySeconds)
      : transport_(transport), latency_(latencySeconds) {}

  // Plays the message if it is a note-on of a mapped note; anything else is left alone. A note
  // the engine refuses is counted and skipped (the first one's reason is kept).
  void take(const StampedMessage& item);

  double latency() const { return latency_; }
  std::uint64_t played() const { return played_; }
  // Notes placed on a time the render had already passed (the control thread came too late).
  std::uint64_t late() const { return late_; }
  std::uint64_t failed() const { return failed_; }
  const std::string& firstFailure() const { return firstFailure_; }

 private:
  sequencer::Transport& transport_;
  double latency_;
  std::uint64_t played_ = 0, late_ = 0, failed_ = 0;
  std::string firstFailure_;
};

}  // namespace kelvane::midi
