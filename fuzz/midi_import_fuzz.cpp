// The MIDI file reader on any bytes: a song or a MidiFileError, nothing else. A song read holds
// two patterns of every row, plays "A" or "AB", swings within the song's range, and has a tempo
// that is a positive number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "midi/midi_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvane;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  midi::MidiImport imported;
  try {
    imported = midi::songFromMidi(bytes);
  } catch (const midi::MidiFileError&) {
    return 0;
  }
  const sequencer::Song& song = imported.song;
  if (song.patterns.size() != 2 || song.patterns[0].size() != sequencer::TRACKS.size() ||
      song.patterns[1].size() != sequencer::TRACKS.size())
    std::abort();
  if (song.variation != "A" && song.variation != "AB") std::abort();
  if (!(song.swing >= sequencer::SWING_STRAIGHT && song.swing <= sequencer::SWING_MOST)) std::abort();
  if (!std::isfinite(song.bpm) || !(song.bpm > 0)) std::abort();
  return 0;
}
