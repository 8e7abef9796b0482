#pragma once
// What the live transport plays, sent out as MIDI: 24 clocks a quarter note (six a step) on the
// straight grid, Song Position Pointer and Start when a run begins, Stop when it stops, and a
// note-on for every note a step plays (the voice that sounds, by noteForVoice; velocity 127 on an
// accented step, 100 otherwise) with its note-off one step later. A stopped run's steps already
// scheduled still sound, so they go out whole and Stop follows them. Each message goes out when the
// sound of its audio time leaves the output: placed by the live context's link between the
// audio clock and the steady clock, not by a timer of its own.
#include <functional>
#include <optional>

#include "midi/midi_output.h"
#include "sequencer/transport_listener.h"

namespace kelvane::midi {

class TransportMidiOut : public sequencer::TransportListener {
 public:
  // `steadyAt` gives the steady time at which audio time t is heard, or none while the output has
  // not begun; `channel` 1 to 16.
  TransportMidiOut(MidiOutput& output, std::function<std::optional<double>(double audioTime)> steadyAt,
                   int channel = 10)
      : output_(output), steadyAt_(std::move(steadyAt)), channel_(channel) {}

  void runStarted(double time) override;
  void runStopped(double now) override;
  void stepScheduled(int step, double time, double duration) override;
  void notePlayed(std::string_view voice, double time, bool accented, double stepDuration) override;

  void setChannel(int channel) { channel_ = channel; }

 private:
  void sendAt(double audioTime, const ShortMessage& message);

  MidiOutput& output_;
  std::function<std::optional<double>(double)> steadyAt_;
  int channel_;
  double runStart_ = 0;        // steady time of the latest run's Start
  double scheduledUntil_ = 0;  // audio time at which the latest run's last scheduled step ends
  double stopSent_ = 0;        // steady time of the latest Stop
};

}  // namespace kelvane::midi
