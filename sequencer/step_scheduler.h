#pragma once
// The look-ahead step scheduler: builds the notes of every step that starts before a horizon and
// leaves a cursor on the first step not yet scheduled. It never reads the clock; the caller picks
// the horizon (live: now + look-ahead; offline: the whole render).
#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "audio/webaudio/base_audio_context.h"
#include "sequencer/song.h"

namespace kelvane::sequencer {

struct StepCursor {
  int step = 0;       // next step to schedule, 0 to 15
  long bar = 0;       // completed passes through the sixteen steps
  double time = 0;    // start time of that step, on the scheduled context's clock
};

// Seconds in one step (a sixteenth note) at `bpm`.
inline double stepDuration(double bpm) { return 60 / bpm / 4; }

// How much later than its place on the straight grid step `step` starts under `swing` (percent of
// an eighth): the even-numbered steps (2, 4, ... counting from 1) by (swing - 50) % of two steps.
inline double swingDelay(double swing, double bpm, int step) {
  return step % 2 == 1 ? (swing - 50) / 100 * 2 * stepDuration(bpm) : 0;
}

// The pattern (0 = A, 1 = B) that bar `bar` of a run plays under the song's variation.
std::size_t patternIndexAt(const Song& song, long bar);

// Called once per scheduled step, after its notes: the step index and its start time.
using StepCallback = std::function<void(int step, double time)>;

// The node that the notes of an instrument connect to; an alternate voice's notes go with their
// instrument ("LC" with "LT").
using DestinationOf = std::function<const std::shared_ptr<audio::AudioNode>&(std::string_view instrument)>;

// Told of a note whose voice failed to build (the engine's error), with the step it belongs to.
using NoteFailure = std::function<void(std::string_view voice, int step, const std::exception& error)>;

// One note of a step as the song asks for it.
struct StepNote {
  std::string_view instrument;  // its track ("LT")
  std::string_view voice;       // the instrument's, or its alternate voice's when switched on ("LC")
  const VoiceParams& params;    // the kit entry, valid until the song changes
  double gain;                  // the accent's multiplier, or 1
  double delay;                 // seconds after the step's place on the straight grid (swing)
  bool accented = false;        // the step's AC flag is on (gain is 1 + accent)
};

// Reads the step under `cursor`: hands each of its notes to `onNote` in instrument order, then
// moves the cursor on to the next step. Fails as scheduleSteps does (the song's error, or
// whatever `onNote` throws), leaving the cursor on the step.
void readStep(const Song& song, StepCursor& cursor, const std::function<void(const StepNote&)>& onNote);

// The cursor's time is the step's place on the straight grid; its notes start `delay` later.
// Schedules every step whose time is below `horizon`, reading `song` afresh at each step, and
// advances `cursor` past them. A step's time is the previous one's plus the step length at the
// tempo read when the previous step was scheduled.
//
// Fails (SongError, or the engine's error from a note) as soon as a step cannot be built: the notes
// built before stay, and the cursor stays on the failing step. A kit entry without a level fails
// the step before its note is begun. A tempo that is not a positive finite number, or too fast to
// move the time forward, fails the same way after the step's notes.
// Given `onNoteFailure` (live play), a note the engine refuses is reported there and skipped
// instead, and its step goes on with the next note; what the song lacks still fails.
void scheduleSteps(audio::BaseAudioContext& context, const std::shared_ptr<audio::AudioNode>& destination,
                   const Song& song, StepCursor& cursor, double horizon, const StepCallback& onStep = {},
                   const NoteFailure& onNoteFailure = {});
// The same, with each instrument's notes connected to the node `destinationOf` gives for it.
void scheduleSteps(audio::BaseAudioContext& context, const DestinationOf& destinationOf, const Song& song,
                   StepCursor& cursor, double horizon, const StepCallback& onStep = {},
                   const NoteFailure& onNoteFailure = {});

}  // namespace kelvane::sequencer
