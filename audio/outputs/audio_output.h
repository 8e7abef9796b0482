#pragma once
// Where a live context's sound goes: something that asks for render quanta at its own pace, from
// its own thread (a sound device, a timer, or a test).
#include <memory>
#include <string>

#include "audio/outputs/render_timing.h"

namespace kelvane::audio {

// What an output names the thread it renders on, so that tools and profilers can find it.
inline constexpr char kRenderThreadName[] = "kelvane-audio";

class AudioOutput {
 public:
  // What the output pulls from; called on the output's thread, never blocks.
  class Renderer {
   public:
    // Writes the next 128 mono samples.
    virtual void renderQuantum(float* out) noexcept = 0;

   protected:
    ~Renderer() = default;
  };

  virtual ~AudioOutput() = default;
  virtual double sampleRate() const = 0;
  // Starts pulling from `renderer`. Throws if the output cannot start.
  virtual void start(Renderer& renderer) = 0;
  // Stops pulling; once it returns the renderer is not called again.
  virtual void stop() = 0;
  // A line for people: what this output is and its settings.
  virtual std::string description() const = 0;
  // Control thread: once, the warning that samples were made safe on their way to a sound device
  // (see OutputGuard); empty when nothing was changed, for outputs without a guard, and afterwards.
  virtual std::string takeSafetyWarning() { return {}; }
  // Any thread: how the render thread has kept up so far (all zero for an output that keeps no count).
  virtual RenderTimingReport renderTiming() const { return {}; }
  // Any thread: the render thread's scheduling ("real-time priority 10 (SCHED_FIFO)", or why not);
  // empty before it has rendered, and for an output that does not ask.
  virtual std::string schedulingReport() const { return {}; }
  // Any thread: the frames a sound device holds between the render and the listener (its buffer);
  // 0 for an output that sends to no device.
  virtual unsigned deviceBufferFrames() const { return 0; }
};

}  // namespace kelvane::audio
