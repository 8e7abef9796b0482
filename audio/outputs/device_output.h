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
#include "audio/outputs/realtime_priority.h"
#include "audio/render/render_quantum.h"

class RtAudio;

namespace kelvane::audio {

// No sound device could be opened; what() says what each API answered.
class DeviceUnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The buffer a device is asked for when the user chooses none.
inline constexpr unsigned kDefaultBufferFrames = 128;
inline constexpr unsigned kLeastBufferFrames = 64, kMostBufferFrames = 4096;

struct DeviceOutputOptions {
  // "pulse", "jack" or "alsa" (see device_list.h); empty tries each in turn, its default device.
  std::string system;
  // The system's name for the device; empty is the system's default.
  std::string device;
  unsigned sampleRate = 48000;  // taken when the device offers it, else the device's own rate
  bool exactRate = false;       // refuse a device that would run at another rate (a context awaits it)
  // Asked of the device (it may choose another size); 0 is kDefaultBufferFrames with PulseAudio's
  // buffer at `pulseLatencyMs`, any other size asks PulseAudio for two such buffers.
  unsigned bufferFrames = 0;
  // PulseAudio's buffer (PULSE_LATENCY_MSEC, unless the environment sets it); 0 leaves the server's default.
  unsigned pulseLatencyMs = 40;
  // Sees every mono sample handed to the device (made safe: see OutputGuard), on the device's
  // thread; must not block or allocate.
  std::function<void(const float*, std::size_t)> tap;
};

class DeviceOutput : public AudioOutput {
 public:
  // Opens the chosen device, or the default output of the first system that works; throws
  // DeviceUnavailableError.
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
  unsigned deviceBufferFrames() const override { return bufferFrames_; }
  unsigned channels() const { return channels_; }
  RenderTimingReport renderTiming() const override { return timing_.report(); }
  std::string schedulingReport() const override;
  // Underruns the device reported (PulseAudio through RtAudio reports none: its server logs them).
  std::uint64_t underruns() const { return timing_.report().underruns; }
  std::uint64_t framesHandedOver() const { return framesHanded_.load(std::memory_order_acquire); }
  // How far the audio handed over runs ahead of the wall clock since the first callback, at most,
  // over the last second: an estimate of the output buffer for servers that report no latency.
  // Meaningful once the device consumes steadily; 0 until it has called back for a second.
  double bufferedSecondsEstimate() const { return bufferedPeak_.load(std::memory_order_relaxed); }

  const std::string& system() const { return system_; }
  const std::string& deviceName() const { return deviceName_; }
  // From a sample handed over to its sound, as far as it is known: the buffer, what the system
  // reports and, for PulseAudio (which reports nothing through RtAudio), the latency asked of it.
  double latencySeconds() const;

  // The device failed on its own thread (a server that went away); said by lostReason(). Any thread.
  bool lost() const { return lost_.load(std::memory_order_acquire); }
  std::string lostReason() const;
  // Control thread, instead of stop() for a device that is lost: the renderer is not called again
  // once this returns, and nothing here waits on the sound server (stop() or the destructor, which
  // may, can then run on another thread).
  void detach() noexcept;

 private:
  static int onDeviceBuffer(void* output, void* input, unsigned frames, double streamTime, unsigned status,
                            void* self);
  void fill(float* output, unsigned frames) noexcept;
  void noteBuffered() noexcept;
  void open(const std::string& system);
  friend void markDeviceLost(const std::string& reason);

  DeviceOutputOptions options_;
  std::unique_ptr<RtAudio> device_;
  std::string api_, system_, deviceName_;
  double sampleRate_ = 0;
  unsigned bufferFrames_ = 0, channels_ = 0;
  long reportedLatencyFrames_ = 0;
  int pulseLatencyMs_ = 0;

  // Render-thread state: the quantum being handed out and how much of it is gone.
  std::atomic<Renderer*> renderer_{nullptr};
  float quantum_[kRenderQuantumFrames] = {};
  OutputGuard guard_;  // between the render and the device (and the tap)
  RealtimePriority realtime_;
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
  std::atomic<bool> lost_{false};
  bool droppedPriority_ = false;  // render thread
  // Written once, on the device's thread, before lost_ is set.
  char lostReason_[160] = {};
};

}  // namespace kelvane::audio
