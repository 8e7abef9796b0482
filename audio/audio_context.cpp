/*
 * Runs a context live on an audio output. create() picks the output, takes the context's sample
 * rate from it, makes the destination and resumes, so the caller gets a context that is already
 * running. After that, resume, suspend and close keep the output, the engine's realtime flag and
 * state_ in step.
 */
#include "audio/audio_context.h"

#include <mutex>

#include "audio/engine.h"
#include "audio/errors.h"
#include "audio/null_output.h"

namespace kelvane::audio {

namespace {
std::mutex factoryMutex;
AudioOutputFactory& defaultFactory() {
  static AudioOutputFactory factory = [] { return std::make_unique<NullOutput>(48000); };
  return factory;
}
}  // namespace

void setDefaultAudioOutputFactory(AudioOutputFactory factory) {
  std::lock_guard lock(factoryMutex);
  defaultFactory() = factory ? std::move(factory) : [] { return std::make_unique<NullOutput>(48000); };
}

std::shared_ptr<AudioContext> AudioContext::create(AudioContextOptions options) {
  if (!options.output) {
    std::lock_guard lock(factoryMutex);
    // The factory runs with factoryMutex held, so it must not call setDefaultAudioOutputFactory,
    // which locks the same non-recursive mutex.
    options.output = defaultFactory()();
  }
  checkContextSampleRate("AudioContext", static_cast<float>(options.output->sampleRate()));
  std::shared_ptr<AudioContext> context(new AudioContext(std::move(options.output)));
  context->makeDestination();
  context->resume();
  return context;
}

// The base is initialised before output_, so the rate is read while `output` still owns the
// device.
AudioContext::AudioContext(std::unique_ptr<AudioOutput> output)
    : BaseAudioContext(static_cast<float>(output->sampleRate()), /*realtime=*/false), output_(std::move(output)) {}

AudioContext::~AudioContext() { close(); }

void AudioContext::renderQuantum(float* out) noexcept { engine()->renderQuantum(out); }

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
  engine()->setRealtime(true);
  try {
    // If start throws, the flag goes back and state_ keeps its old value, so resume can be tried
    // again.
    output_->start(*this);
  } catch (...) {
    engine()->setRealtime(false);
    throw;
  }
  state_ = State::Running;
}

void AudioContext::suspend() {
  if (state_ == State::Closed) throw InvalidStateError("AudioContext.suspend: the context is closed");
  if (state_ != State::Running) return;
  output_->stop();
  engine()->setRealtime(false);
  state_ = State::Suspended;
}

void AudioContext::close() {
  // The destructor calls close again after an explicit one, which must then do nothing.
  if (state_ == State::Closed) return;
  if (state_ == State::Running) {
    output_->stop();
    engine()->setRealtime(false);
  }
  state_ = State::Closed;
}

void AudioContext::collectGarbage() { engine()->collectGarbage(); }

}  // namespace kelvane::audio
