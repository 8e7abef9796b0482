#pragma once
// An output with no device: a thread that renders quanta at real-time pace and discards them
// (or hands them to a tap), standing in for a sound device: what it hands on is made safe as the
// device's would be (OutputGuard). Keeps time by counting frames against a steady clock.
#include <atomic>
#include <functional>
#include <thread>

#include "audio/outputs/audio_output.h"
#include "audio/outputs/output_guard.h"
#include "audio/outputs/realtime_priority.h"

namespace kelvane::audio {

class NullOutput : public AudioOutput {
 public:
  // `tap`, when given, sees every quantum on the render thread (it must not block).
  explicit NullOutput(double sampleRate = 48000, std::function<void(const float*, std::size_t)> tap = {});
  ~NullOutput() override;

  double sampleRate() const override { return sampleRate_; }
  void start(Renderer& renderer) override;
  void stop() override;
  std::string description() const override;
  std::string takeSafetyWarning() override { return guard_.takeWarning(); }

  RenderTimingReport renderTiming() const override { return timing_.report(); }
  std::string schedulingReport() const override { return realtime_.describe(); }
  // Quanta that began more than kLateness after their real-time deadline: the null output's underruns.
  std::uint64_t lateQuanta() const { return timing_.report().underruns; }

 private:
  double sampleRate_;
  std::function<void(const float*, std::size_t)> tap_;
  std::atomic<bool> running_{false};
  RenderTiming timing_;
  OutputGuard guard_;
  RealtimePriority realtime_;
  std::thread thread_;
};

}  // namespace kelvane::audio
