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
  // Every run starts from the top: position 0, then Start just before the first clock.
  runStart_ = steadyAt_(time).value_or(steadySeconds());
  output_.send(runStart_, {.status = kSongPosition, .data1 = 0, .data2 = 0, .size = 3});
  output_.send(runStart_, {.status = kStart, .size = 1});
}

void TransportMidiOut::runStopped(double) {
  output_.send(steadySeconds(), {.status = kStop, .size = 1});
}

void TransportMidiOut::stepScheduled(int, double time, double duration) {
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
