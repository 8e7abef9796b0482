#pragma once
// The live context (W3C Web Audio AudioContext): renders on its output's thread while the control
// thread builds the graph. Graph changes reach the render thread through a lock-free ring; what
// the render thread retires is freed here, on the control thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/outputs/audio_output.h"
#include "audio/webaudio/base_audio_context.h"
#include "audio/webaudio/steady_clock_link.h"

namespace kelvane::audio {

struct AudioContextOptions {
  // Where the sound goes; a NullOutput at 48000 Hz when empty.
  std::unique_ptr<AudioOutput> output;
};

class AudioContext : public BaseAudioContext, private AudioOutput::Renderer {
 public:
  // Starts rendering at once ("running").
  static std::shared_ptr<AudioContext> create(AudioContextOptions options = {});
  ~AudioContext() override;

  // "running", "suspended" or "closed".
  std::string state() const;
  // Starts the output again after suspend(); does nothing while running. Throws if closed.
  void resume();
  void suspend();
  // Stops the output for good; nodes can still be made and changed, nothing renders.
  void close();

  AudioOutput& output() { return *output_; }
  // Frees what the render thread has finished with; also done at every graph change.
  void collectGarbage();
  // Any thread: the audio time rendered by `steadySeconds` (std::chrono::steady_clock, in
  // seconds), to place events stamped elsewhere on this clock; none until the first quantum.
  std::optional<double> audioTimeAtSteady(double steadySeconds) const { return clockLink_.audioTimeAt(steadySeconds); }

 private:
  explicit AudioContext(std::unique_ptr<AudioOutput> output);
  void renderQuantum(float* out) noexcept override;

  std::unique_ptr<AudioOutput> output_;
  SteadyClockLink clockLink_;
  std::uint64_t renderedFrames_ = 0;  // the render thread's
  enum class State { Running, Suspended, Closed } state_ = State::Suspended;
};

}  // namespace kelvane::audio
