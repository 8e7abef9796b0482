#pragma once
// An output that renders only when a test asks, on the test's thread.
#include <cstddef>
#include <stdexcept>
#include <string>

#include "audio/outputs/audio_output.h"
#include "audio/render/render_quantum.h"

namespace kelvane::audio {

class ManualOutput : public AudioOutput {
 public:
  explicit ManualOutput(double sampleRate = 48000) : sampleRate_(sampleRate) {}
  double sampleRate() const override { return sampleRate_; }
  void start(Renderer& renderer) override { renderer_ = &renderer; }
  void stop() override { renderer_ = nullptr; }
  std::string description() const override { return "manual output (rendered on request)"; }

  // Renders `quanta` quanta; with `out`, writes them there (quanta * 128 samples).
  void pull(std::size_t quanta, float* out = nullptr) {
    if (!renderer_) throw std::logic_error("ManualOutput.pull: the output is not started");
    float block[kRenderQuantumFrames];
    for (std::size_t q = 0; q < quanta; ++q) renderer_->renderQuantum(out ? out + q * kRenderQuantumFrames : block);
  }

 private:
  double sampleRate_;
  Renderer* renderer_ = nullptr;
};

}  // namespace kelvane::audio
