#include "sequencer/offline_render.h"

#include <cmath>
#include <sstream>

#include "audio/webaudio/offline_audio_context.h"
#include "instruments/primitives.h"
#include "instruments/voices.h"
#include "sequencer/errors.h"
#include "sequencer/note_check.h"
#include "sequencer/note_plan.h"
#include "sequencer/step_scheduler.h"

namespace kelvane::sequencer {

namespace {

using audio::OfflineAudioContext;

// How far ahead of the block being rendered a streamed song is built: a whole number of render
// quanta (375 × 128 frames = 1 s at 48000 Hz).
constexpr std::size_t kBuildAheadFrames = 375 * audio::kRenderQuantumFrames;

std::string seconds(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}


std::shared_ptr<OfflineAudioContext> makeContext(std::size_t frames, double sampleRate = OFFLINE_RATE) {
  return OfflineAudioContext::create(1, frames, static_cast<float>(sampleRate));
}

// Where the notes of a streamed render go: the destination, or, for the instruments a solo render
// leaves out, a node connected to nothing.
class NoteRouting {
 public:
  NoteRouting(OfflineAudioContext& context, const StreamSettings& settings)
      : destination_(context.destination()), settings_(settings) {
    if (!settings.soloInstrument.empty()) nowhere_ = context.createGain();
  }
  const std::shared_ptr<audio::AudioNode>& operator()(std::string_view instrument) {
    if (settings_.onNote) settings_.onNote(instrument);
    return nowhere_ && instrument != settings_.soloInstrument ? nowhere_ : destination_;
  }

 private:
  std::shared_ptr<audio::AudioNode> destination_;
  std::shared_ptr<audio::AudioNode> nowhere_;
  const StreamSettings& settings_;
};

// Renders on a worker into a vector of exactly the context's length.
std::future<std::vector<float>> renderOnWorker(std::shared_ptr<OfflineAudioContext> context) {
  return std::async(std::launch::async, [context] {
    std::vector<float> samples;
    samples.reserve(context->length());
    context->renderTo([&samples](const float* block, std::size_t frames) {
      samples.insert(samples.end(), block, block + frames);
    });
    return samples;
  });
}

template <class Build>
std::future<std::vector<float>> renderIntoMemory(double duration, Build build) {
  try {
    auto context = makeContext(frameCount(duration, OfflineAudioContext::kMaxLength));
    build(*context);
    return renderOnWorker(std::move(context));
  } catch (...) {
    std::promise<std::vector<float>> failed;
    failed.set_exception(std::current_exception());
    return failed.get_future();
  }
}

// Stretches of lead that cover the longest period in the context's metal list (at least one).
std::size_t leadStretches(audio::BaseAudioContext& context) {
  const double stretch = static_cast<double>(kBuildAheadFrames) / context.sampleRate();
  double longest = stretch;
  for (const double f : audio::metalHzOf(context))
    if (f > 0) longest = std::max(longest, 1 / f);
  return static_cast<std::size_t>(std::ceil(std::min(longest, MAX_STREAM_SECONDS) / stretch));
}

std::size_t maxStreamFrames(double sampleRate) { return static_cast<std::size_t>(MAX_STREAM_SECONDS * sampleRate); }

}  // namespace

void buildEvents(audio::BaseAudioContext& context, const std::vector<RenderEvent>& events) {
  for (const RenderEvent& event : events)
    audio::playVoice(context, context.destination(), event.voice, event.time, withDefaults(event.p), event.gain);
}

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
  const double frames = exact - whole >= 0.5 ? whole + 1 : whole;
  if (!(frames >= 1))
    throw RenderError("the render's duration " + seconds(duration) + " s gives no frame at " +
                      seconds(sampleRate) + " Hz (it must be at least half a frame, " +
                      seconds(0.5 / sampleRate) + " s)");
  if (frames > static_cast<double>(maxFrames))
    throw RenderError("the render's duration " + seconds(duration) + " s is longer than the longest render, " +
                      seconds(static_cast<double>(maxFrames) / sampleRate) + " s");
  return static_cast<std::size_t>(frames);
}

std::future<std::vector<float>> render(const std::vector<RenderEvent>& events, double duration) {
  return renderIntoMemory(duration, [&events](OfflineAudioContext& context) { buildEvents(context, events); });
}

std::future<std::vector<float>> renderSong(const Song& song, double duration) {
  return renderIntoMemory(duration, [&song, duration](OfflineAudioContext& context) {
    checkRenderTempo(song.bpm);
    StepCursor cursor;
    scheduleSteps(context, context.destination(), song, cursor, duration);
  });
}

void renderTo(const std::vector<RenderEvent>& events, double duration, const SampleSink& sink,
              const StreamSettings& settings) {
  const double rate = settings.sampleRate;
  auto context = makeContext(frameCount(duration, maxStreamFrames(rate), rate), rate);
  if (!settings.notesChecked) checkNoteList(events, duration, rate);
  const NotePlan plan = planNotes(events, duration);
  NoteRouting routing(*context, settings);
  // Built whole, or by time as the render goes; each open hat gets the chokes of its closed hats
  // as it is built.
  std::size_t next = 0;
  auto buildBefore = [&](double horizon) {
    for (; next < plan.order.size() && (!plan.asTheRenderGoes || events[plan.order[next]].time < horizon); ++next) {
      const std::uint32_t index = plan.order[next];
      const RenderEvent& event = events[index];
      try {
        audio::openHatGains(*context).reset();  // a closed hat's choke is applied at its open hat
        audio::playVoice(*context, routing(instrumentOf(event.voice)), event.voice, event.time, withDefaults(event.p),
                         event.gain);
        if (const auto open = audio::openHatGains(*context)) {
          for (const auto& [openHat, time] : plan.chokesOf(index)) audio::chokeOpenHat(*open, time);
          audio::openHatGains(*context).reset();
        }
      } catch (const std::exception& error) {
        throw RenderError("notes[" + std::to_string(index) + "] (" + event.voice + " at " + seconds(event.time) +
                          " s): " + error.what());
      }
    }
  };
  const std::size_t lead = kBuildAheadFrames * leadStretches(*context);
  auto horizonAt = [&](std::size_t frame) { return static_cast<double>(frame + lead + kBuildAheadFrames) / rate; };
  buildBefore(horizonAt(0));
  const double lastStart = plan.asTheRenderGoes ? events[plan.order.back()].time : 0;
  for (std::size_t frame = kBuildAheadFrames; frame < context->length() && horizonAt(frame - kBuildAheadFrames) <= lastStart;
       frame += kBuildAheadFrames) {
    context->suspend(static_cast<double>(frame) / rate, [&buildBefore, horizon = horizonAt(frame)] { buildBefore(horizon); });
  }
  context->renderTo(sink);
}

void renderSongTo(const Song& song, double duration, const SampleSink& sink, const StreamSettings& settings) {
  checkRenderTempo(song.bpm, settings.sampleRate);
  const double rate = settings.sampleRate;
  renderSongTo(*makeContext(frameCount(duration, maxStreamFrames(rate), rate), rate), song, duration, sink, settings);
}

void renderSongTo(audio::OfflineAudioContext& context, const Song& song, double duration, const SampleSink& sink,
                  const StreamSettings& settings) {
  const double rate = context.sampleRate();
  checkRenderTempo(song.bpm, rate);
  const Song own = song;  // the build runs during the render, so it keeps its own copy
  const double stepsEnd = std::min(duration, settings.stepsBefore.value_or(duration));
  NoteRouting routing(context, settings);
  const DestinationOf destinationOf = std::ref(routing);
  StepCursor cursor;
  // Notes are built a whole stretch before their stretch is rendered: a metal bank starts its
  // oscillators up to one period early, and those starts must not yet have passed.
  const std::size_t lead = kBuildAheadFrames * leadStretches(context);
  auto horizonAt = [&](std::size_t frame) {
    return std::min(stepsEnd, static_cast<double>(frame + lead + kBuildAheadFrames) / rate);
  };
  // The first stretches are built now, so a song that fails early fails before any block.
  scheduleSteps(context, destinationOf, own, cursor, horizonAt(0));
  for (std::size_t frame = kBuildAheadFrames; frame < context.length() && horizonAt(frame - kBuildAheadFrames) < stepsEnd;
       frame += kBuildAheadFrames) {
    audio::OfflineAudioContext* raw = &context;
    context.suspend(static_cast<double>(frame) / rate, [raw, &own, &cursor, &destinationOf, horizon = horizonAt(frame)] {
      scheduleSteps(*raw, destinationOf, own, cursor, horizon);
    });
  }
  context.renderTo(sink);
}

}  // namespace kelvane::sequencer
