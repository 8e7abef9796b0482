#include "midi/transport_midi_out.h"

#include <algorithm>

#include "midi/midi_input.h"
#include "midi/percussion_notes.h"

namespace kelvane::midi {

namespace {
constexpr int kClocksPerStep = 6;  // 24 a quarter note, four steps a quarter note
}

void TransportMidiOut::sendAt(double audioTime, const ShortMessage& message) {
  // The link between the clocks moves a little from one reading to the next: nothing of a run may
  // come out ahead of its Start.
  output_.send(std::max(runStart_, steadyAt_(audioTime).value_or(steadySeconds())), message);
}

void TransportMidiOut::runStarted(double time) {
  // Every run starts from the top: position 0, then Start just before the first clock; never
  // before the Stop of a run that is still ringing out.
  runStart_ = std::max(steadyAt_(time).value_or(steadySeconds()), stopSent_);
  scheduledUntil_ = time;
  output_.send(runStart_, {.status = kSongPosition, .data1 = 0, .data2 = 0, .size = 3});
  output_.send(runStart_, {.status = kStart, .size = 1});
}

void TransportMidiOut::runStopped(double now) {
  // The steps already scheduled still sound: they go out whole, and Stop when the last one ends.
  const double end = std::max(now, scheduledUntil_);
  stopSent_ = std::max(runStart_, steadyAt_(end).value_or(steadySeconds()));
  output_.send(stopSent_, {.status = kStop, .size = 1});
}

void TransportMidiOut::stepScheduled(int, double time, double duration) {
  scheduledUntil_ = std::max(scheduledUntil_, time + duration);
  for (int k = 0; k < kClocksPerStep; ++k) sendAt(time + duration * k / kClocksPerStep, {.status = kClock, .size = 1});
}

void TransportMidiOut::notePlayed(std::string_view voice, double time, bool accented, double stepDuration) {
  const auto note = noteForVoice(voice);
  if (!note) return;
  const auto channelBits = static_cast<std::uint8_t>((channel_ - 1) & 0x0F);
  const auto key = static_cast<std::uint8_t>(*note);
  sendAt(time, {.status = static_cast<std::uint8_t>(kNoteOn | channelBits), .data1 = key,
                .data2 = static_cast<std::uint8_t>(accented ? 127 : 100), .size = 3});
  sendAt(time + stepDuration, {.status = static_cast<std::uint8_t>(kNoteOff | channelBits), .data1 = key,
                               .data2 = 0, .size = 3});
}

}  // namespace kelvane::midi
