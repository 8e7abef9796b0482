/*
 * Renders a graph quantum by quantum without a live output, by one of three routes: into a buffer
 * on a worker thread, to a sink on the calling thread, or to a sink with the silent stretches
 * skipped. Each route first claims the context, which can be rendered only once. The first two
 * share renderLoop(), which runs the callbacks that suspend() has stored by frame. One mutex
 * guards both that map and the claim.
 */
#include "audio/webaudio/offline_audio_context.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "audio/render/engine.h"
#include "audio/webaudio/errors.h"

namespace kelvane::audio {

std::shared_ptr<OfflineAudioContext> OfflineAudioContext::create(unsigned numberOfChannels, std::size_t length,
                                                                 float sampleRate) {
  if (numberOfChannels != 1)
    throw NotSupportedError("OfflineAudioContext: only one channel is supported (got " +
                            std::to_string(numberOfChannels) + ")");
  if (length < 1) throw NotSupportedError("OfflineAudioContext: the length must be at least one frame");
  checkContextSampleRate("OfflineAudioContext", sampleRate);
  // The context must be owned by a shared_ptr, because startRendering() calls shared_from_this().
  std::shared_ptr<OfflineAudioContext> context(new OfflineAudioContext(length, sampleRate));
  context->makeDestination();
  return context;
}

OfflineAudioContext::OfflineAudioContext(std::size_t length, float sampleRate)
    : BaseAudioContext(sampleRate, ContextKind::Offline), length_(length) {}

// Test and set happen under one lock, so of two threads starting a render at once, one gets the
// exception. Nothing here clears the flag again.
void OfflineAudioContext::claimRendering(const char* method) {
  std::lock_guard lock(suspendMutex_);
  if (renderingStarted_)
    throw InvalidStateError(std::string("OfflineAudioContext.") + method + ": rendering was already started");
  renderingStarted_ = true;
}

void OfflineAudioContext::suspend(double when, std::function<void()> callback) {
  if (!std::isfinite(when) || when < 0)
    throw RangeError("OfflineAudioContext.suspend: the time must be a non-negative number (got " +
                     std::to_string(when) + ")");
  const double frames = when * sampleRate();
  // The tolerance absorbs rounding in the conversion from seconds. At 48000 Hz, 0.008 s is frame
  // 384, three quanta, and is accepted; 0.001 s is frame 48 and is refused.
  const auto frame = static_cast<Frame>(std::llround(frames));
  if (std::abs(frames - static_cast<double>(frame)) > 1e-6 || frame % static_cast<Frame>(kRenderQuantumFrames) != 0)
    throw InvalidStateError("OfflineAudioContext.suspend: the time must fall on a render quantum boundary (a multiple of 128 frames)");
  if (static_cast<std::size_t>(frame) >= length_)
    throw InvalidStateError("OfflineAudioContext.suspend: the time lies beyond the render's length");
  // Held from here on so that the claim and the render loop's lookup cannot interleave with the
  // insertion. Suspending during a render is allowed for frames not yet rendered.
  std::lock_guard lock(suspendMutex_);
  if (frame < engine()->renderedFrames())
    throw InvalidStateError("OfflineAudioContext.suspend: the time has already been rendered");
  // emplace() keeps an existing entry, so the first callback set for a frame stays in place.
  if (!suspends_.emplace(frame, std::move(callback)).second)
    throw InvalidStateError("OfflineAudioContext.suspend: a suspension is already set for that time");
}

void OfflineAudioContext::renderTo(const std::function<void(const float*, std::size_t)>& sink) {
  claimRendering("renderTo");
  renderLoop(sink);
}

void OfflineAudioContext::renderLoop(const std::function<void(const float*, std::size_t)>& sink) {
  float block[kRenderQuantumFrames];
  std::size_t done = 0;
  while (done < length_) {
    // The callback is moved out and run after the lock is released, since it may call suspend(),
    // which takes the same non-recursive mutex.
    std::function<void()> callback;
    {
      std::lock_guard lock(suspendMutex_);
      auto it = suspends_.find(static_cast<Frame>(done));
      if (it != suspends_.end()) {
        callback = std::move(it->second);
        suspends_.erase(it);
      }
    }
    if (callback) callback();
    engine()->renderQuantum(block);
    // The engine fills a whole quantum, but the sink gets only what the length allows: a length of
    // 300 arrives as 128, 128 and 44 frames. The block is reused, so the sink must copy what it
    // wants to keep.
    const std::size_t n = std::min(kRenderQuantumFrames, length_ - done);
    sink(block, n);
    done += n;
  }
}

std::size_t OfflineAudioContext::firstSoundingFrame() const {
  const Frame frame = engine()->quietUntil();
  return frame < static_cast<Frame>(length_) ? static_cast<std::size_t>(frame) : length_;
}

void OfflineAudioContext::renderWhileSounding(
    const std::function<void(std::size_t, const float*, std::size_t)>& sink) {
  claimRendering("renderWhileSounding");
  {
    std::lock_guard lock(suspendMutex_);
    if (!suspends_.empty())
      throw InvalidStateError("OfflineAudioContext.renderWhileSounding: the graph must be built whole (a suspension is set)");
  }
  detail::Engine& engine = *this->engine();
  const auto quantum = static_cast<Frame>(kRenderQuantumFrames);
  const auto end = static_cast<Frame>(length_);
  float block[kRenderQuantumFrames];
  // Asking again after each block lets later silent gaps be skipped too, and a frame at or past
  // the end stops the loop.
  for (Frame frame = engine.quietUntil(); frame < end; frame = engine.quietUntil()) {
    // Rendering starts on quantum boundaries, so the target is rounded down: sound from frame 300
    // gives 300 / 128 * 128 = 256, and the block begins with some silence.
    if (const Frame boundary = frame / quantum * quantum; boundary > engine.renderedFrames()) engine.skipTo(boundary);
    const Frame first = engine.renderedFrames();
    engine.renderQuantum(block);
    sink(static_cast<std::size_t>(first), block, static_cast<std::size_t>(std::min(quantum, end - first)));
  }
}

std::future<std::shared_ptr<AudioBuffer>> OfflineAudioContext::startRendering() {
  // Tested before the claim, so a context refused here can still be rendered with renderTo().
  if (length_ > kMaxLength)
    throw NotSupportedError("OfflineAudioContext.startRendering: " + std::to_string(length_) +
                            " frames is longer than the longest render into a buffer (" +
                            std::to_string(kMaxLength) + " frames)");
  claimRendering("startRendering");
  auto self = std::static_pointer_cast<OfflineAudioContext>(shared_from_this());
  auto buffer = createBuffer(1, length_, sampleRate());
  // The captured self keeps the context alive until the worker ends. An exception from a suspend
  // callback reaches the caller through the future's get(), and destroying the last future waits
  // for the render to finish.
  return std::async(std::launch::async, [self, buffer] {
    float* out = buffer->getChannelData(0).data();
    // The block sizes add up to length_, the size the buffer was created with, so out stops
    // exactly at its end.
    self->renderLoop([&out](const float* samples, std::size_t frames) {
      std::copy(samples, samples + frames, out);
      out += frames;
    });
    return buffer;
  });
}

}  // namespace kelvane::audio
