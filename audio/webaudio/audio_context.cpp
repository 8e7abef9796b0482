/*
 * Keeps an output and the engine in step as the context moves between running, suspended and
 * closed. While running, the output calls renderQuantum(), which fills one block and reports the
 * audio clock's progress to clockLink_. The control thread drives everything else through
 * create(), resume(), suspend() and close(). The engine's running flag is raised before the output
 * starts and lowered after it stops.
 */
#include "audio/webaudio/audio_context.h"

#include <chrono>

#include "audio/render/engine.h"
#include "audio/render/render_quantum.h"
#include "audio/webaudio/errors.h"
#include "audio/outputs/null_output.h"

namespace kelvane::audio {

std::shared_ptr<AudioContext> AudioContext::create(AudioContextOptions options) {
  if (!options.output) options.output = std::make_unique<NullOutput>(48000);
  checkContextSampleRate("AudioContext", static_cast<float>(options.output->sampleRate()));
  std::shared_ptr<AudioContext> context(new AudioContext(std::move(options.output)));
  // Needs the shared_ptr above: a node takes weak_from_this() of its context, which is still empty
  // inside the constructor.
  context->makeDestination();
  context->resume();
  return context;
}

// The base is built before output_, so the rate is read before the pointer is moved from.
AudioContext::AudioContext(std::unique_ptr<AudioOutput> output)
    : BaseAudioContext(static_cast<float>(output->sampleRate()), ContextKind::Live), output_(std::move(output)) {}

AudioContext::~AudioContext() { close(); }

void AudioContext::renderQuantum(float* out) noexcept {
  engine()->renderQuantum(out);
  // Counted first, so the pair marks the quantum's end: 48000 frames at 48000 Hz is 1.0 s.
  renderedFrames_ += kRenderQuantumFrames;
  const double steady = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  clockLink_.observe(static_cast<double>(renderedFrames_) / sampleRate(), steady);
}

std::string AudioContext::state() const {
  switch (state_) {
    case State::Running: return "running";
    case State::Suspended: return "suspended";
    case State::Closed: return "closed";
  }
  return "closed";
}

void AudioContext::resume() {
  if (state_ == State::Closed) throw InvalidStateError("AudioContext.resume: the context is closed");
  if (state_ == State::Running) return;
  engine()->setRenderThreadRunning(true);
  clockLink_.restart();
  try {
    output_->start(*this);
  } catch (...) {
    // state_ has not changed yet, so resume() can be tried again.
    engine()->setRenderThreadRunning(false);
    throw;
  }
  state_ = State::Running;
}

void AudioContext::suspend() {
  if (state_ == State::Closed) throw InvalidStateError("AudioContext.suspend: the context is closed");
  if (state_ != State::Running) return;
  output_->stop();
  engine()->setRenderThreadRunning(false);
  state_ = State::Suspended;
}

void AudioContext::close() {
  if (state_ == State::Closed) return;
  if (state_ == State::Running) {
    output_->stop();
    engine()->setRenderThreadRunning(false);
  }
  state_ = State::Closed;
}

void AudioContext::collectGarbage() { engine()->collectGarbage(); }

}  // namespace kelvane::audio
