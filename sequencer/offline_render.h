#pragma once
// Renders notes, or a whole song, faster than real time into samples: each call in offline
// contexts of its own, on as many threads as it is given (see grouped_render.h), mono, with the
// same voices and step timing as live play and no output chain (no master volume, no compressor).
// Live state is never touched.
//
// Lengths: a render into memory (render, renderSong) holds at most
// audio::OfflineAudioContext::kMaxLength frames (2^27, about 46.6 minutes); a streamed render
// (renderTo, renderSongTo) at most MAX_STREAM_SECONDS. Longer durations fail with RenderError.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "audio/webaudio/offline_audio_context.h"
#include "instruments/voice_params.h"
#include "sequencer/song.h"

namespace kelvane::sequencer {

inline constexpr float OFFLINE_RATE = 48000;
inline constexpr double MAX_STREAM_SECONDS = 24 * 60 * 60;

// The knobs of a note in a note list, before its own settings replace them. Level 1, not a kit's 0.8.
inline constexpr VoiceParams RENDER_DEFAULTS{.level = 1, .tone = 0.5, .decay = 0.5, .snappy = 0.5, .tuning = 0.5};

// Any of the knob fields; those given replace RENDER_DEFAULTS' for one note.
struct VoiceParamsPatch {
  std::optional<double> level{}, tone{}, decay{}, snappy{}, tuning{};
};

// One note of a note list.
struct RenderEvent {
  std::string voice;      // a voice code; any other text adds nothing
  double time = 0;        // seconds from the start of the render
  VoiceParamsPatch p{};
  double gain = 1;        // gain multiplier, as an accent's
};

VoiceParams withDefaults(const VoiceParamsPatch& p);

// duration × sampleRate to the nearest whole number, halves up. RenderError when that is below 1
// or above `maxFrames`, or the duration is not a number.
std::size_t frameCount(double duration, std::size_t maxFrames, double sampleRate = OFFLINE_RATE);

// A tempo a song can be rendered at: a positive number, slow enough that a step lasts at least one
// frame at `sampleRate`. RenderError otherwise.
void checkRenderTempo(double bpm, double sampleRate = OFFLINE_RATE);

// Streamed forms: hand each block of samples to `sink` on the calling thread as it is made, so
// nothing holds the whole render. A song's notes, and a list's by start time (a list out of time
// order is planned first: see grouped_render.h), are built a little ahead of the block being
// rendered, so memory stays bounded however long the render; the
// samples equal renderSong's. A list's notes that start at or after the end are not built; its
// chokes keep their list order (see NotePlan). Random draws follow the order of building.
// Failures are thrown, before the first block for anything that can be checked up front; a note
// of a list that cannot be built fails with RenderError naming it and the field to change
// ("notes[3] (OH at 0.5 s): p.decay 600 is beyond ...").
using SampleSink = std::function<void(const float* samples, std::size_t frames)>;

// What a streamed render may do beyond the defaults.
struct StreamSettings {
  double sampleRate = OFFLINE_RATE;  // the rate the engine renders at, 3000 to 768000 Hz
  // A song's steps are scheduled while they start before this time, s; the render then goes on
  // to its duration with what still sounds. The whole duration when absent.
  std::optional<double> stepsBefore{};
  // When set, only this instrument's notes reach the output (an alternate voice's with its
  // instrument). Every other note is still built, into a node that leads nowhere, so the graph,
  // its random draws and the hi-hat choke are the full render's: with the same random seed the
  // samples are exactly this instrument's part of the full render.
  std::string soloInstrument{};
  // Told the instrument of each note as it is built (empty for a note-list voice that is no
  // voice code): in building order, one note at a time, on whichever thread builds it (a render
  // on several threads builds on its workers).
  std::function<void(std::string_view instrument)> onNote{};
  // A note list as a page's script gives it (render() and the page's kelvane.render): every note is
  // built, in list order, whatever its time, unchecked; one the engine refuses fails the render
  // with RenderError naming it and the field to change, as checkNoteList would (whyNoteFails).
  bool everyNote = false;
  // The caller has already run checkNoteList on this list at this rate (a render made again, for
  // stems): it is not checked again.
  bool notesChecked = false;
  // Threads that render at once; 0 for one per core, 1 for the calling thread alone. The samples
  // are the same for every number (see grouped_render.h).
  unsigned threads = 0;
  // Seeds the random draws (noise, phases), so the render is the same every time; without one,
  // every render differs a little.
  std::optional<std::uint64_t> seed{};
  // The metallic bank's frequencies for this render, in place of the METAL_HZ defaults.
  std::optional<std::vector<double>> metalHz{};
  // Ends the render early with RenderCancelled, as GroupedRenderSettings::stop says.
  std::stop_token stop{};
};
void renderTo(const std::vector<RenderEvent>& events, double duration, const SampleSink& sink,
              const StreamSettings& settings = {});
void renderSongTo(const Song& song, double duration, const SampleSink& sink, const StreamSettings& settings = {});

// Into memory: the samples of `events` (built in list order) over `duration` seconds, or of
// `song` from step 0 at time 0 (every step that starts before the end is scheduled), at
// OFFLINE_RATE whatever `settings` says. A song's tempo must be one checkRenderTempo allows. The
// inputs are copied during the call; the samples are made on workers. Any failure is delivered by
// the future.
std::future<std::vector<float>> render(const std::vector<RenderEvent>& events, double duration = 2,
                                       const StreamSettings& settings = {});
std::future<std::vector<float>> renderSong(const Song& song, double duration, const StreamSettings& settings = {});

}  // namespace kelvane::sequencer
