#pragma once
// Renders a graph as fast as it can into a buffer (W3C Web Audio OfflineAudioContext).
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "audio/webaudio/base_audio_context.h"

namespace kelvane::audio {

class OfflineAudioContext : public BaseAudioContext {
 public:
  // The longest render into a buffer: 2^27 frames (about 46 minutes at 48000 Hz, 512 MiB of
  // samples). Longer renders stream through renderTo(), which holds no buffer.
  static constexpr std::size_t kMaxLength = std::size_t{1} << 27;

  // One channel (the engine renders mono); `length` frames from 1 to kMaxLength.
  static std::shared_ptr<OfflineAudioContext> create(unsigned numberOfChannels, std::size_t length, float sampleRate);

  std::size_t length() const { return length_; }

  // Renders on a worker thread; the graph must be complete (or completed in suspend callbacks).
  std::future<std::shared_ptr<AudioBuffer>> startRendering();
  // Renders on the calling thread, handing each block of samples to `sink` as it is made, so a
  // long render needs no memory for its samples. Ignores kMaxLength.
  void renderTo(const std::function<void(const float* samples, std::size_t frames)>& sink);

  // Renders only while the graph can sound, for a graph built whole (no suspension is set): the
  // silence before the first start is skipped rather than rendered, and rendering ends once
  // nothing is left to sound, or at the length. `sink` is given each block with the frame it
  // begins at. What it leaves out is silence.
  void renderWhileSounding(const std::function<void(std::size_t frame, const float* samples, std::size_t frames)>& sink);

  // The first frame at which the graph as it stands can sound: the length when nothing can.
  std::size_t firstSoundingFrame() const;

  // Pauses rendering at `when` (a whole number of render quanta) to run `callback` on the
  // rendering thread, which may add to the graph; rendering goes on when it returns.
  void suspend(double when, std::function<void()> callback);

 private:
  OfflineAudioContext(std::size_t length, float sampleRate);
  void claimRendering(const char* method);
  void renderLoop(const std::function<void(const float*, std::size_t)>& sink);

  std::size_t length_;
  std::mutex suspendMutex_;
  std::map<Frame, std::function<void()>> suspends_;
  bool renderingStarted_ = false;
};

}  // namespace kelvane::audio
