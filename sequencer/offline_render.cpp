/*
 * Turns a note list or a song into samples, either streamed to a sink or gathered into a vector
 * behind a future. The streamed functions do the work: they check the input, fix the frame count,
 * wrap the notes as a source and pass it to renderGroups. The in-memory functions check what they
 * can on the calling thread, then run the streamed ones on a worker with a sink that appends to
 * the vector.
 */
#include "sequencer/offline_render.h"

#include <cmath>
#include <sstream>

#include "audio/webaudio/offline_audio_context.h"
#include "sequencer/errors.h"
#include "sequencer/note_check.h"
#include "sequencer/note_plan.h"
#include "sequencer/grouped_render.h"
#include "sequencer/planned_note.h"

namespace kelvane::sequencer {

namespace {

using audio::OfflineAudioContext;

// Default stream formatting keeps six significant digits, so the longest in-memory render, 2^27 /
// 48000 s, reads as 2796.2.
std::string seconds(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

std::size_t maxStreamFrames(double sampleRate) { return static_cast<std::size_t>(MAX_STREAM_SECONDS * sampleRate); }

GroupedRenderSettings groupedSettings(const StreamSettings& settings, std::size_t frames) {
  // stepsBefore, everyNote and notesChecked are not passed on: they are used up here, in choosing
  // and checking the notes.
  return {.sampleRate = settings.sampleRate,
          .frames = frames,
          .threads = settings.threads,
          .seed = settings.seed,
          .metalHz = settings.metalHz,
          .soloInstrument = settings.soloInstrument,
          .onNote = settings.onNote,
          .stop = settings.stop};
}

// Runs `render` (a streamed render into a sink) on a worker, into a vector of `frames` samples.
template <class Render>
std::future<std::vector<float>> intoMemory(std::size_t frames, Render render) {
  // What the worker throws is stored in the future. As the future comes from std::async,
  // destroying the last one waits for the worker to finish.
  return std::async(std::launch::async, [frames, render = std::move(render)] {
    std::vector<float> samples;
    samples.reserve(frames);
    render([&samples](const float* block, std::size_t count) { samples.insert(samples.end(), block, block + count); });
    return samples;
  });
}

// What `start` returns, or a future holding what it threw.
template <class Start>
std::future<std::vector<float>> failedOr(Start start) {
  // Covers checks made before the worker exists, and a failure to start its thread, so callers
  // meet errors in one place, at get().
  try {
    return start();
  } catch (...) {
    std::promise<std::vector<float>> failed;
    failed.set_exception(std::current_exception());
    return failed.get_future();
  }
}

// The settings of a render into memory: at OFFLINE_RATE, a note list as a page gives it.
StreamSettings inMemory(const StreamSettings& settings) {
  StreamSettings own = settings;
  own.sampleRate = OFFLINE_RATE;
  own.everyNote = true;
  return own;
}

}  // namespace

void checkRenderTempo(double bpm, double sampleRate) {
  if (!std::isfinite(bpm) || !(bpm > 0))
    throw RenderError("the song's bpm must be a positive number (got " + seconds(bpm) + ")");
  // A step shorter than one frame could not be heard as a step, and would make the schedule of even
  // a short render practically endless.
  if (stepDuration(bpm) < 1.0 / sampleRate)
    throw RenderError("the song's bpm " + seconds(bpm) + " is too fast: a step would be shorter than one frame (at most " +
                      seconds(sampleRate * 15) + " bpm)");
}

VoiceParams withDefaults(const VoiceParamsPatch& p) {
  // Only an absent knob takes its default; one given as 0 stays 0.
  return {.level = p.level.value_or(RENDER_DEFAULTS.level),
          .tone = p.tone.value_or(RENDER_DEFAULTS.tone),
          .decay = p.decay.value_or(RENDER_DEFAULTS.decay),
          .snappy = p.snappy.value_or(RENDER_DEFAULTS.snappy),
          .tuning = p.tuning.value_or(RENDER_DEFAULTS.tuning)};
}

std::size_t frameCount(double duration, std::size_t maxFrames, double sampleRate) {
  if (std::isnan(duration)) throw RenderError("the render's duration must be a number of seconds (got NaN)");
  const double exact = duration * sampleRate;
  const double whole = std::floor(exact);
  // Comparing the fraction avoids adding 0.5 first, which could round a value just under a half up
  // to 1. Half a frame gives 1 frame, 2.4 gives 2.
  const double frames = exact - whole >= 0.5 ? whole + 1 : whole;
  // An infinite duration makes the fraction NaN, so `frames` stays infinite and fails one of these
  // two tests. Both run on the double, since converting an out-of-range value to std::size_t is
  // undefined.
  if (!(frames >= 1))
    throw RenderError("the render's duration " + seconds(duration) + " s gives no frame at " +
                      seconds(sampleRate) + " Hz (it must be at least half a frame, " +
                      seconds(0.5 / sampleRate) + " s)");
  if (frames > static_cast<double>(maxFrames))
    throw RenderError("the render's duration " + seconds(duration) + " s is longer than the longest render, " +
                      seconds(static_cast<double>(maxFrames) / sampleRate) + " s");
  return static_cast<std::size_t>(frames);
}

std::future<std::vector<float>> render(const std::vector<RenderEvent>& events, double duration,
                                       const StreamSettings& settings) {
  return failedOr([&] {
    // Counted at the default OFFLINE_RATE, the rate inMemory also sets, so the space reserved
    // matches what renderTo will produce.
    const std::size_t frames = frameCount(duration, OfflineAudioContext::kMaxLength);
    // The list is captured by value because the worker may still be reading it after the caller's
    // own list is gone.
    return intoMemory(frames, [events, duration, own = inMemory(settings)](const SampleSink& sink) {
      renderTo(events, duration, sink, own);
    });
  });
}

std::future<std::vector<float>> renderSong(const Song& song, double duration, const StreamSettings& settings) {
  return failedOr([&] {
    const std::size_t frames = frameCount(duration, OfflineAudioContext::kMaxLength);
    checkRenderTempo(song.bpm, OFFLINE_RATE);
    return intoMemory(frames, [song, duration, own = inMemory(settings)](const SampleSink& sink) {
      renderSongTo(song, duration, sink, own);
    });
  });
}

void renderTo(const std::vector<RenderEvent>& events, double duration, const SampleSink& sink,
              const StreamSettings& settings) {
  const double rate = settings.sampleRate;
  const std::size_t frames = frameCount(duration, maxStreamFrames(rate), rate);
  // Runs over the list before planning, so a bad note fails before the sink has received anything.
  if (!settings.notesChecked && !settings.everyNote) checkNoteList(events, duration, rate);
  // Asked again on either side of planning, since checking and planning a long list both take time
  // before any block is rendered.
  throwIfStopped(settings.stop);
  const NotePlan plan = planNotes(events, duration, settings.everyNote);
  throwIfStopped(settings.stop);
  ListNotes notes(events, plan);
  renderGroups(notes, groupedSettings(settings, frames), sink);
}

void renderSongTo(const Song& song, double duration, const SampleSink& sink, const StreamSettings& settings) {
  const double rate = settings.sampleRate;
  // Comes before SongNotes is made, so no schedule is ever laid out at a tempo whose steps are
  // shorter than a frame.
  checkRenderTempo(song.bpm, rate);
  const std::size_t frames = frameCount(duration, maxStreamFrames(rate), rate);
  // With a duration of 10 s and stepsBefore 8, steps stop at 8 s while `frames` still covers 10; a
  // stepsBefore of 12 is cut to 10.
  SongNotes notes(song, std::min(duration, settings.stepsBefore.value_or(duration)));
  renderGroups(notes, groupedSettings(settings, frames), sink);
}

}  // namespace kelvane::sequencer
