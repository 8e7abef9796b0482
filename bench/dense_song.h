#pragma once
// The benchmarks' heaviest song: the demonstration song at 300 bpm with every instrument and the
// accent on every step.
#include "sequencer/song.h"

namespace kelvane::bench {

inline sequencer::Song denseSong() {
  sequencer::Song song = sequencer::defaultSong();
  song.bpm = 300;
  for (auto& [track, row] : song.patterns[0]) row.fill(true);
  return song;
}

}  // namespace kelvane::bench
