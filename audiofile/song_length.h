#pragma once
// How long a render of a song lasts, given in whole bars (--bars) or in seconds (--seconds).
#include "sequencer/song.h"

namespace kelvane::cli {

struct SongLength {
  double seconds = 0;      // the whole render, before any tail
  double stepsBefore = 0;  // the song's steps are scheduled while they start before this, s
};

// `bars` bars of sixteen steps: scheduling stops half a step short of the end, so exactly the
// bars' steps are played however the step times round.
SongLength songLengthOfBars(const sequencer::Song& song, int bars);
// `seconds` seconds, with steps scheduled throughout.
SongLength songLengthOfSeconds(double seconds);

}  // namespace kelvane::cli
