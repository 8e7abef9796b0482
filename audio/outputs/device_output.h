#pragma once
// A live context's output on the computer's sound device, through RtAudio: PulseAudio first, then
// ALSA, then JACK, whichever opens. The device's buffers are cut from 128-frame render quanta and
// the mono signal goes to every device channel. Time is kept by counting frames: some servers
// call back in bursts, so the wall clock says little about what has been played.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "audio/outputs/audio_output.h"
#include "audio/outputs/output_guard.h"
#include "audio/render/render_quantum.h"

class RtAudio;

namespace kelvane::audio {

// No sound device could be opened; what() says what each API answered.
class DeviceUnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DeviceOutputOptions {
  unsigned sampleRate = 48000;  // taken when the device offers it, else the device's own rate
  unsigned bufferFrames = 128;  // asked of the device; it may choose another size
  // PulseAudio's buffer (PULSE_LATENCY_MSEC, unless the environment sets it); 0 leaves the server's default.
  unsigned pulseLatencyMs = 40;
  // Sees every mono sample handed to the device (made safe: see OutputGuard), on the device's
  // thread; must not block or allocate.
  std::function<void(const float*, std::size_t)> tap;
};

class DeviceOutput : public AudioOutput {
 public:
  // Opens the default output of the first API that works; throws DeviceUnavailableError.
  explicit DeviceOutput(DeviceOutputOptions options = {});
  ~DeviceOutput() override;
  DeviceOutput(const DeviceOutput&) = delete;
  DeviceOutput& operator=(const DeviceOutput&) = delete;

  double sampleRate() const override { return sampleRate_; }
  void start(Renderer& renderer) override;
  void stop() override;
  std::string description() const override;
  std::string takeSafetyWarning() override { return guard_.takeWarning(); }

  unsigned bufferFrames() const { return bufferFrames_; }
  unsigned channels() const { return channels_; }
  RenderTimingReport renderTiming() const override { return timing_.report(); }
  // Underruns the device reported (PulseAudio through RtAudio reports none: its server logs them).
  std::uint64_t underruns() const { return timing_.report().underruns; }
  std::uint64_t framesHandedOver() const { return framesHanded_.load(std::memory_order_acquire); }
  // How far the audio handed over runs ahead of the wall clock since the first callback, at most,
  // over the last second: an estimate of the output buffer for servers that report no latency.
  // Meaningful once the device consumes steadily; 0 until it has called back for a second.
  double bufferedSecondsEstimate() const { return bufferedPeak_.load(std::memory_order_relaxed); }

 private:
  static int onDeviceBuffer(void* output, void* input, unsigned frames, double streamTime, unsigned status,
                            void* self);
  void fill(float* output, unsigned frames) noexcept;
  void noteBuffered() noexcept;

  DeviceOutputOptions options_;
  std::unique_ptr<RtAudio> device_;
  std::string api_, deviceName_;
  double sampleRate_ = 0;
  unsigned bufferFrames_ = 0, channels_ = 0;
  long reportedLatencyFrames_ = 0;
  int pulseLatencyMs_ = 0;

  // Render-thread state: the quantum being handed out and how much of it is gone.
  std::atomic<Renderer*> renderer_{nullptr};
  float quantum_[kRenderQuantumFrames] = {};
  OutputGuard guard_;  // between the render and the device (and the tap)
  std::size_t quantumUsed_ = kRenderQuantumFrames;
  std::chrono::steady_clock::time_point firstCallback_{};
  std::atomic<bool> inCallback_{false};  // fill() is running (stop() waits for it)
  std::atomic<bool> threadNamed_{false};  // the callback thread is named on its first call
  std::chrono::steady_clock::time_point peakWindowStart_{};
  double windowPeak_ = 0;

  RenderTiming timing_{0};  // its budget is set once the device's rate is known
  std::atomic<std::uint64_t> framesHanded_{0};
  std::atomic<double> bufferedPeak_{0};
  bool running_ = false;
};

}  // namespace kelvane::audio
