#pragma once
// The live output that outlasts its device: the chosen sound device while it works; when the
// device stops (its server killed, JACK shut down), the null output at the same pace, so the
// context's clock and the transport go on, while a worker thread tries to open the chosen device
// again every second; once it opens, the sound goes back to it. A new choice is opened the same
// way and replaces the device in use. The samples are made safe and tapped here, before whichever
// output takes them, so a capture runs unbroken through every change.
//
// The control thread calls poll() often (every 100 ms at most): it notices a lost device and
// swaps the outputs, and nothing it does waits on a sound server: opening, stopping and closing a
// device all happen on the worker.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/outputs/audio_output.h"
#include "audio/outputs/device_output.h"
#include "audio/outputs/output_guard.h"

namespace kelvane::audio {

struct OutputEvent {
  enum class Kind {
    Lost,          // the device stopped; the null output plays on and the device is retried
    Back,          // the device opened again and plays
    Switched,      // a new choice opened and plays
    ChoiceFailed,  // a new choice did not open; the output in use plays on
  };
  Kind kind;
  std::string text;  // for people: "Sound output lost: …; retrying"
};

class ReconnectingOutput : public AudioOutput, private AudioOutput::Renderer {
 public:
  // Opens `choice` here, on the calling thread (a program starting up); when it does not open, the
  // null output plays and openProblem() says why (the device is not retried: none was working).
  // The context's rate is the device's, or `choice.sampleRate` on the null output; a device
  // opened later must run at it. `choice.tap` is kept here and given to no device.
  explicit ReconnectingOutput(DeviceOutputOptions choice);
  // For a program whose main loop must not wait on a device: plays through `opened` (opened on
  // another thread from `choice`), or when it is null, the null output at `choice.sampleRate`
  // while the worker opens `choice` (a later poll() says Switched or ChoiceFailed).
  ReconnectingOutput(DeviceOutputOptions choice, std::unique_ptr<DeviceOutput> opened);
  ~ReconnectingOutput() override;

  double sampleRate() const override { return sampleRate_; }
  void start(AudioOutput::Renderer& renderer) override;
  void stop() override;
  std::string description() const override;
  std::string takeSafetyWarning() override { return guard_.takeWarning(); }
  // Control thread: every output this one has used, added up.
  RenderTimingReport renderTiming() const override;
  std::string schedulingReport() const override { return current_->schedulingReport(); }
  // Any thread: the buffer of the device in use, 0 while the null output plays.
  unsigned deviceBufferFrames() const override { return deviceBufferFrames_.load(std::memory_order_relaxed); }

  // Control thread: notices a device that stopped, and puts in place what the worker opened.
  std::vector<OutputEvent> poll();
  // Control thread: opens `choice` on the worker (at this output's rate); a later poll() puts it in
  // place (Switched) or says why not (ChoiceFailed). The tap stays the one given at the start.
  void choose(DeviceOutputOptions choice);

  // Why the device chosen at the start did not open; empty when it did.
  const std::string& openProblem() const { return openProblem_; }
  // The device in use, or null while the null output plays.
  const DeviceOutput* device() const { return device_; }
  // Retrying a device that was lost.
  bool retrying() const { return retrying_; }

 private:
  void renderQuantum(float* out) noexcept override;
  void work();
  void replaceWith(std::unique_ptr<AudioOutput> next, DeviceOutput* nextDevice);
  void fallBackToNull();
  void askWorker(std::optional<DeviceOutputOptions> open);

  DeviceOutputOptions choice_;
  std::function<void(const float*, std::size_t)> tap_;
  double sampleRate_ = 48000;
  std::string openProblem_;

  // Control thread.
  std::unique_ptr<AudioOutput> current_;
  DeviceOutput* device_ = nullptr;  // current_ when it is a device
  std::atomic<unsigned> deviceBufferFrames_{0};  // device_'s, for other threads
  AudioOutput::Renderer* renderer_ = nullptr;
  bool running_ = false, retrying_ = false;
  std::uint64_t lastFrames_ = 0;
  std::chrono::steady_clock::time_point lastProgress_{};
  RenderTimingReport retiredTiming_;

  // Render thread (whichever output's).
  OutputGuard guard_;

  // Shared with the worker.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<DeviceOutputOptions> toOpen_;  // the device wanted (retried every second while retrying_)
  bool wantRetry_ = false, quit_ = false;
  std::uint64_t request_ = 0;  // bumped by each new choice, so a stale open is not taken for it
  struct Opened {
    std::uint64_t request;
    bool retry;
    std::unique_ptr<DeviceOutput> device;
    std::string problem;
  };
  std::deque<Opened> opened_;
  std::vector<std::unique_ptr<AudioOutput>> retired_;  // stopped and freed on the worker
  std::thread worker_;
};

// The sum of two accounts of the render thread (one output after another).
RenderTimingReport combineRenderTiming(const RenderTimingReport& earlier, const RenderTimingReport& later);

}  // namespace kelvane::audio
