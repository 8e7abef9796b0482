/*
 * Turns a song's patterns into timed notes, one step at a time. scheduleSteps loops while the
 * cursor is below the horizon; for each step readStep picks the bar's pattern, resolves accent,
 * swing, voice and kit entry, and passes each note to a callback that builds it in the audio
 * engine. The cursor moves after the last note, so an exception on the way leaves it on the
 * failing step. The helpers at the top look things up in the song and word the errors.
 */
#include "sequencer/step_scheduler.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "instruments/voices.h"
#include "sequencer/errors.h"

namespace kelvane::sequencer {

namespace {

std::string patternName(std::size_t index) { return index == 0 ? "A" : index == 1 ? "B" : std::to_string(index); }

std::string allTracks() {
  std::string list;
  for (const std::string_view track : TRACKS) list += (list.empty() ? "" : " ") + std::string(track);
  return list;
}

// Called for silent instruments too, so a missing row fails on the first step read from the
// pattern, not when the instrument first sounds. `step` indexes the row directly and must be 0 to
// 15.
bool flag(const Pattern& pattern, std::size_t index, std::string_view track, int step) {
  auto row = pattern.find(track);
  if (row == pattern.end())
    throw SongError("pattern " + patternName(index) + " has no " + std::string(track) +
                    " row: every pattern played needs all twelve rows, " + allTracks() + ", of sixteen steps each");
  return row->second[static_cast<std::size_t>(step)];
}

// Where a sounding instrument's step is, for messages: "step 5 of pattern A".
std::string stepName(int step, std::size_t index) {
  return "step " + std::to_string(step + 1) + " of pattern " + patternName(index);
}

// Returns a reference into `song.kit`, not a copy. It is asked about sounding instruments alone,
// so a kit may lack an entry for one whose row is silent.
const VoiceParams& kitEntry(const Song& song, std::string_view code, int step, std::size_t index) {
  auto params = song.kit.find(code);
  if (params == song.kit.end())
    throw SongError("the kit has no entry for " + std::string(code) + ", which sounds on " + stepName(step, index) +
                    ": a song's \"kit\" replaces the default kit whole, so it needs an entry for every instrument "
                    "that plays");
  // Caught here rather than as the engine's complaint about a level that is not a number.
  if (std::isnan(params->second.level))
    throw SongError("kit entry " + std::string(code) + " has no level (" + std::string(code) + " sounds on " +
                    stepName(step, index) + "): give it \"level\", a number from 0 to 1");
  return params->second;
}

// A number as people write it ("-1e+300", not three hundred digits).
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

void checkTempo(double bpm, double time) {
  const double duration = stepDuration(bpm);
  if (!std::isfinite(bpm) || !(bpm > 0))
    throw SongError("the tempo must be a positive number of beats per minute (got " + number(bpm) + ")");
  // A tiny step can vanish when added to a double: at 1e300 bpm it lasts 1.5e-299 s, and 10 plus
  // that is still 10, so scheduleSteps would loop forever below its horizon.
  if (!(time + duration > time))
    throw SongError("the tempo " + number(bpm) + " bpm is too fast: a step would not move time forward");
}

}  // namespace

std::size_t patternIndexAt(const Song& song, long bar) {
  if (song.variation == "AB") return static_cast<std::size_t>(bar % 2);
  if (song.variation == "B") return 1;
  return 0;
}

void readStep(const Song& song, StepCursor& cursor, const std::function<void(const StepNote&)>& onNote) {
  const std::size_t index = patternIndexAt(song, cursor.bar);
  if (index >= song.patterns.size())
    throw SongError("the song has no pattern " + patternName(index) + ", which variation \"" + song.variation +
                    "\" plays: \"patterns\" is a list of two patterns, A and B");
  const Pattern& pattern = song.patterns[index];
  const bool accented = flag(pattern, index, "AC", cursor.step);
  const double multiplier = accented ? 1 + song.accent : 1;
  // At 120 bpm a step lasts 0.125 s, so swing 60 delays steps 1, 3, 5 and so on by 0.1 * 2 * 0.125
  // = 0.025 s; swing 50 delays none.
  const double delay = swingDelay(song.swing, song.bpm, cursor.step);
  for (const std::string_view code : INSTRUMENTS) {
    if (!flag(pattern, index, code, cursor.step)) continue;
    std::string_view voice = code;
    // The alternate voice takes over when its switch is on and the instrument has one; the knobs
    // still come from the instrument's own kit entry.
    if (auto on = song.alt.find(code); on != song.alt.end() && on->second && !altVoiceOf(code).empty())
      voice = altVoiceOf(code);
    onNote({.instrument = code, .voice = voice, .params = kitEntry(song, code, cursor.step, index), .gain = multiplier,
           .delay = delay, .accented = accented});
  }
  checkTempo(song.bpm, cursor.time);
  // Swing is left out of the cursor's time, so one step's delay does not push back the steps after
  // it.
  cursor.time += stepDuration(song.bpm);
  if (++cursor.step == STEPS) {
    cursor.step = 0;
    ++cursor.bar;
  }
}

void scheduleSteps(audio::BaseAudioContext& context, const DestinationOf& destinationOf, const Song& song,
                   StepCursor& cursor, double horizon, const StepCallback& onStep,
                   const NoteFailure& onNoteFailure) {
  while (cursor.time < horizon) {
    const StepCursor step = cursor;
    readStep(song, cursor, [&](const StepNote& note) {
      // A missing kit entry or row throws in readStep, outside this try, and so bypasses
      // onNoteFailure.
      try {
        audio::playVoice(context, destinationOf(note.instrument), note.voice, step.time + note.delay, note.params,
                         note.gain);
      } catch (const std::exception& error) {
        // Without a handler the error leaves through readStep before it has moved the cursor.
        if (!onNoteFailure) throw;
        onNoteFailure(note.voice, step.step, error);
      }
    });
    if (onStep) onStep(step.step, step.time + swingDelay(song.swing, song.bpm, step.step));
  }
}

void scheduleSteps(audio::BaseAudioContext& context, const std::shared_ptr<audio::AudioNode>& destination,
                   const Song& song, StepCursor& cursor, double horizon, const StepCallback& onStep,
                   const NoteFailure& onNoteFailure) {
  scheduleSteps(
      context, [&destination](std::string_view) -> const std::shared_ptr<audio::AudioNode>& { return destination; },
      song, cursor, horizon, onStep, onNoteFailure);
}

}  // namespace kelvane::sequencer
