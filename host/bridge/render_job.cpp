/*
 * Carries one render from the page's JSON text to a finished vector of samples. The length is
 * settled and paid for first, then the text is parsed into notes or a song, and only then is the
 * sample memory reserved and the engine run into it through a sink. The stop token is looked at in
 * each of these longer stages. Failures leave as exceptions, and the share of the budget is
 * released on the way out.
 */
#include "host/bridge/render_job.hpp"

#include "audio/webaudio/offline_audio_context.h"
#include "instruments/primitives.h"
#include "host/bridge/render_input.hpp"
#include "sequencer/errors.h"
#include "sequencer/offline_render.h"

#include <nlohmann/json.hpp>

#include <new>

namespace kelvane::bridge {
namespace {

using sequencer::OFFLINE_RATE;
using sequencer::RenderError;

// Reading a long list takes a while: a stop is seen between any two of its values.
nlohmann::json parse(const RenderJob& job, const std::stop_token& stop) {
  // Returning true keeps each parsed value; the callback is there only so that a stop can leave
  // the parser by exception. The catch below rewords the JSON library's errors alone.
  const nlohmann::json::parser_callback_t stopWhenAsked = [&stop](int, nlohmann::json::parse_event_t, nlohmann::json&) {
    sequencer::throwIfStopped(stop);
    return true;
  };
  try {
    return nlohmann::json::parse(job.json, stopWhenAsked);
  } catch (const nlohmann::json::exception&) {
    throw RenderError(job.input == RenderJob::Input::Notes ? "render: the events are not valid JSON"
                                                           : "renderSong: the song is not valid JSON");
  }
}

// Room for every sample up front, so that a render too large for memory fails before it starts.
std::vector<float> roomFor(std::size_t frames) {
  std::vector<float> samples;
  try {
    samples.reserve(frames);
  } catch (const std::bad_alloc&) {
    // The product is taken before the shift: 134217728 samples of 4 bytes give 512 MiB.
    throw RenderError("not enough memory for " + std::to_string(frames) + " samples (" +
                      std::to_string(frames * sizeof(float) >> 20) + " MiB)");
  }
  return samples;
}

std::string kindOf(const RenderJob& job) { return job.input == RenderJob::Input::Notes ? "render" : "renderSong"; }

// Takes the share for the samples or throws. The held figure in the message is read after the
// refusal, so it may differ from what take saw if another thread took or gave back a share in
// between.
RenderBudget::Share pay(const RenderJob& job, std::size_t frames) {
  const std::size_t bytes = frames * sizeof(float);
  if (auto share = job.budget->take(bytes)) return std::move(*share);
  throw RenderError(kindOf(job) + ": refused: its " + RenderBudget::mebibytes(bytes) +
                    " of samples would take the page's renders past the " + RenderBudget::mebibytes(job.budget->limit()) +
                    " they may hold together (" + RenderBudget::mebibytes(job.budget->used()) +
                    " are held by renders under way, waiting, or not yet fetched); ask for a shorter render, or "
                    "for this one once others have been fetched");
}

}  // namespace

std::vector<float> renderJob(const RenderJob& job, std::stop_token stop, RenderBudget::Share* charge) {
  // Catches only an absent duration; NaN counts as a value here and goes on to frameCount.
  if (!job.duration) throw RenderError("renderSong: the duration is missing: give the number of seconds to render");
  // As the page's call would: the length first, then the notes.
  const std::size_t frames = sequencer::frameCount(*job.duration, audio::OfflineAudioContext::kMaxLength);
  // Declared ahead of the work so that any exception below destroys it and returns the bytes to
  // the budget.
  RenderBudget::Share paid;
  if (job.budget) paid = pay(job, frames);

  std::vector<sequencer::RenderEvent> notes;
  sequencer::Song song;
  {
    const nlohmann::json input = parse(job, stop);  // gone before the samples take their room
    if (job.input == RenderJob::Input::Notes) notes = notesFromPage(input);
    else song = songFromPage(input);
  }
  sequencer::throwIfStopped(stop);

  std::vector<float> samples = roomFor(frames);
  // Called with block after block; appending stays within the reserved room as long as the blocks
  // add up to no more than frames. Throwing here is what ends a render between blocks.
  const sequencer::SampleSink sink = [&](const float* block, std::size_t count) {
    if (stop.stop_requested()) throw RenderCancelled("the render was cancelled");
    samples.insert(samples.end(), block, block + count);
  };
  sequencer::StreamSettings settings{
      .everyNote = true, .threads = job.threads, .seed = job.seed, .metalHz = job.metalHz, .stop = stop};
  if (job.input == RenderJob::Input::Notes) sequencer::renderTo(notes, *job.duration, sink, settings);
  else sequencer::renderSongTo(song, *job.duration, sink, settings);
  // Handed over only on success. Without a charge to receive it, the share is given back on
  // return, while the caller still holds the samples.
  if (charge) *charge = std::move(paid);
  return samples;
}

}  // namespace kelvane::bridge
