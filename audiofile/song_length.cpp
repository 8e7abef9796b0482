/*
 * Turns bars or seconds into a render's length and the time before which steps may start.
 */
#include "audiofile/song_length.h"

#include "sequencer/step_scheduler.h"

namespace kelvane::cli {

SongLength songLengthOfBars(const sequencer::Song& song, int bars) {
  const double step = sequencer::stepDuration(song.bpm);
  // With steps of 0.125 s, 2 bars last 4 s; the last step starts at 3.875, before the limit of
  // 3.9375.
  const double seconds = bars * sequencer::STEPS * step;
  return {.seconds = seconds, .stepsBefore = seconds - step / 2};
}

SongLength songLengthOfSeconds(double seconds) { return {.seconds = seconds, .stepsBefore = seconds}; }

}  // namespace kelvane::cli
