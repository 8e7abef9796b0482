#include "sequencer/step_scheduler.h"

#include <cmath>
#include <string>

#include "audio/voices.h"
#include "sequencer/errors.h"

namespace kelvane::sequencer {

namespace {

std::string patternName(std::size_t index) { return index == 0 ? "A" : index == 1 ? "B" : std::to_string(index); }

std::size_t patternIndex(const Song& song, long bar) {
  if (song.variation == "AB") return static_cast<std::size_t>(bar % 2);
  if (song.variation == "B") return 1;
  return 0;
}

bool flag(const Pattern& pattern, std::size_t index, std::string_view track, int step) {
  auto row = pattern.find(track);
  if (row == pattern.end())
    throw SongError("pattern " + patternName(index) + " of the song has no " + std::string(track) + " row");
  return row->second[static_cast<std::size_t>(step)];
}

void checkTempo(double bpm, double time) {
  const double duration = stepDuration(bpm);
  if (!std::isfinite(bpm) || !(bpm > 0))
    throw SongError("the tempo must be a positive number of beats per minute (got " + std::to_string(bpm) + ")");
  if (!(time + duration > time))
    throw SongError("the tempo " + std::to_string(bpm) + " bpm is too fast: a step would not move time forward");
}

}  // namespace

void scheduleSteps(audio::BaseAudioContext& context, const std::shared_ptr<audio::AudioNode>& destination,
                   const Song& song, StepCursor& cursor, double horizon, const StepCallback& onStep,
                   const NoteFailure& onNoteFailure) {
  while (cursor.time < horizon) {
    const std::size_t index = patternIndex(song, cursor.bar);
    if (index >= song.patterns.size())
      throw SongError("the song has no pattern " + patternName(index) + " (variation \"" + song.variation + "\")");
    const Pattern& pattern = song.patterns[index];
    const double multiplier = flag(pattern, index, "AC", cursor.step) ? 1 + song.accent : 1;
    for (const std::string_view code : INSTRUMENTS) {
      if (!flag(pattern, index, code, cursor.step)) continue;
      std::string_view voice = code;
      if (auto on = song.alt.find(code); on != song.alt.end() && on->second && !altVoiceOf(code).empty())
        voice = altVoiceOf(code);
      auto params = song.kit.find(code);
      if (params == song.kit.end())
        throw SongError("the song's kit has no entry for " + std::string(code) + ", which sounds on step " +
                        std::to_string(cursor.step + 1));
      try {
        audio::playVoice(context, destination, voice, cursor.time, params->second, multiplier);
      } catch (const std::exception& error) {
        if (!onNoteFailure) throw;
        onNoteFailure(voice, cursor.step, error);
      }
    }
    if (onStep) onStep(cursor.step, cursor.time);
    checkTempo(song.bpm, cursor.time);
    cursor.time += stepDuration(song.bpm);
    if (++cursor.step == STEPS) {
      cursor.step = 0;
      ++cursor.bar;
    }
  }
}

}  // namespace kelvane::sequencer
