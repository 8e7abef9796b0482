#pragma once

#include <array>
#include <cstddef>

namespace kelvane::audio {

// The DynamicsCompressorNode's parameters for one render quantum (k-rate values).
struct CompressorSettings {
  float thresholdDb = -24.0f;
  float kneeDb = 30.0f;
  float ratio = 12.0f;
  float attackSeconds = 0.003f;
  float releaseSeconds = 0.25f;
};

// A mono dynamics compressor that processes as browser engines do: a 6 ms look-ahead delay, a knee
// curve, make-up gain derived from the curve, an attack that adapts to the depth of compression, a
// release that speeds up in deeper compression, and gain updated once per 32-frame division.
// Real-time safe: process() neither allocates, locks nor throws.
class DynamicsCompressorKernel {
 public:
  static constexpr std::size_t kDivisionFrames = 32;

  // `sampleRate` must be supported (isSupportedSampleRate): the context checked it.
  explicit DynamicsCompressorKernel(float sampleRate);

  // Compresses `frames` samples (a multiple of kDivisionFrames) from `input` into `output`; they may be
  // the same buffer. Settings outside the parameters' nominal ranges are clamped to them. Another
  // frame count, a null buffer or a setting that is not a number is the caller's fault: a debug
  // build asserts.
  void process(const float* input, float* output, std::size_t frames, const CompressorSettings& settings);

  // The node's `reduction`: the metered gain change in dB (0 or negative).
  float reductionDb() const { return meteringGainDb_; }

  unsigned latencyFrames() const { return preDelayFrames_; }
  double latencySeconds() const { return preDelayFrames_ / static_cast<double>(sampleRate_); }

  // Back to the state of a new kernel: silence in the look-ahead, no compression under way.
  void reset();

 private:
  static constexpr unsigned kMaxPreDelayFrames = 1024;  // a power of two: indices wrap by mask

  // The static curve, cached while threshold, knee and ratio stay the same.
  void updateCurve(float thresholdDb, float kneeDb, float ratio);
  float kneeCurve(float x, float k) const;
  float saturate(float x, float k) const;
  float slopeAt(float x, float k) const;
  float kneeCoefficientForSlope(float desiredSlope) const;

  float sampleRate_;
  unsigned preDelayFrames_;
  float meteringReleaseRate_;

  // Curve parameters; NaN until the first process() so any settings compute them.
  float curveThresholdDb_;
  float curveKneeDb_;
  float curveRatio_;
  float linearThreshold_ = 0;
  float slope_ = 0;  // 1 / ratio
  float kneeThreshold_ = 0;
  float kneeThresholdDb_ = 0;
  float yKneeThresholdDb_ = 0;
  float knee_ = 0;  // the knee curve's coefficient k

  // Running state.
  float detectorAverage_ = 0;
  float compressorGain_ = 1;
  float maxAttackCompressionDiffDb_ = -1;  // -1: not in an attack
  float meteringGainDb_ = 0;
  float lastCompressorGain_ = 1;  // the last gain warped, its warp and that in dB
  float lastWarpedGain_ = 1;
  float lastWarpedGainDb_ = 0;
  std::array<float, kMaxPreDelayFrames> preDelay_{};
  unsigned preDelayReadIndex_ = 0;
  unsigned preDelayWriteIndex_ = 0;
};

}  // namespace kelvane::audio
