#pragma once
// A song as a Standard MIDI File (type 1): a tempo track named "KELVANE" with the song's tempo and
// 4/4, then the drum track on channel 10. The notes are the step scheduler's own (readStep), so
// the variation, accents, alternate voices and swing are those `kelvane render` plays: each note
// the voice that sounds sends (noteForVoice), velocity 127 on an accented step and 100 otherwise,
// lasting until the next step begins.
#include <cstddef>
#include <string>

#include "sequencer/song.h"

namespace kelvane::midi {

// 1200 ticks a quarter note, 300 a step: a swing of any whole percent delays its steps by a whole
// number of ticks (6 a percent above 50), as do halves, thirds and sixths of a percent.
inline constexpr int kTicksPerQuarter = 1200;
inline constexpr int kTicksPerStep = kTicksPerQuarter / 4;
inline constexpr int kAccentVelocity = 127;
inline constexpr int kPlainVelocity = 100;
// Every time in the file, as ticks from its start, fits in a delta time (28 bits): 55924 bars.
inline constexpr long kMostBars = 0x0FFFFFFF / (kTicksPerStep * sequencer::STEPS);

// How much of the song the file holds: whole bars, or every step that starts before a time, as a
// render of that many seconds plays them.
struct MidiLength {
  long bars = 0;       // when above 0
  double seconds = 0;  // otherwise
  static MidiLength ofBars(long count) { return {.bars = count}; }
  static MidiLength ofSeconds(double s) { return {.seconds = s}; }
};

struct MidiFile {
  std::string bytes;
  long steps = 0;          // steps played
  std::size_t notes = 0;   // notes written
};

// Throws sequencer::SongError as a render of the song would (a missing row or kit entry, a tempo
// that is no positive number), and for what a MIDI file cannot hold: a tempo slower than 3.58 bpm
// (a quarter note longer than 2^24 microseconds) or more than kMostBars bars.
MidiFile standardMidiFile(const sequencer::Song& song, const MidiLength& length);

}  // namespace kelvane::midi
