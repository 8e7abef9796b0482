/*
 * Copies input samples to the output unchanged whatever the settings, and reports zero gain
 * reduction and zero latency to match.
 */
#pragma once
// Placeholder until the browser-matching compressor lands: passes audio through.
#include <cstddef>

namespace kelvane::audio {

struct CompressorSettings {
  float thresholdDb, kneeDb, ratio, attackSeconds, releaseSeconds;
};

class DynamicsCompressorKernel {
 public:
  explicit DynamicsCompressorKernel(float sampleRate) : sampleRate_(sampleRate) {}
  void process(const float* input, float* output, std::size_t frames, const CompressorSettings&) {
    // Each sample is read before its own slot is written, so input and output may be the same
    // buffer.
    for (std::size_t i = 0; i < frames; ++i) output[i] = input[i];
  }
  float reductionDb() const { return 0; }
  double latencySeconds() const { return 0; }
  void reset() {}

 private:
  float sampleRate_;
};

}  // namespace kelvane::audio
