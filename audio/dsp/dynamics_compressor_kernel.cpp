#include "audio/dsp/dynamics_compressor_kernel.h"
#include "audio/dsp/sample_rates.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

namespace kelvane::audio {
namespace {

// Fixed parts of the browser engines' compressor (the W3C Web Audio API leaves the algorithm open).
constexpr float kPreDelaySeconds = 0.006f;
constexpr float kMeteringReleaseSeconds = 0.325f;  // meter falls back this slowly; it hits peaks at once
constexpr float kDetectorReleaseSeconds = 0.0025f;
constexpr float kMinDetectorReleaseDb = 2.0f;  // the detector releases at least this many dB per 2.5 ms
constexpr float kMakeupGainExponent = 0.6f;  // perceptual tuning of the full-range make-up gain
constexpr float kReleaseSpacingDb = 5.0f;
// The adaptive release passes through these fractions of the release time at 12, 8, 4 and 0 dB of
// compression still to release (the four "release zones").
constexpr float kReleaseZones[4] = {0.09f, 0.16f, 0.42f, 0.98f};
constexpr float kHalfPi = std::numbers::pi_v<float> / 2;

float decibelsToLinear(float decibels) { return std::pow(10.0f, 0.05f * decibels); }
float linearToDecibels(float linear) { return 20.0f * std::log10(linear); }

float finiteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

float flushDenormal(float value) { return std::fabs(value) < FLT_MIN ? 0.0f : value; }

// Settings come from parameters that refuse NaN when they are set, on the control thread.
float clampedSetting(float value, float low, float high) {
  assert(!std::isnan(value));
  return std::clamp(value, low, high);
}

// Quartic through the four release zones at x = 0, 1, 2, 3 (frames to release 5 dB), with the
// coefficients browser engines fitted.
struct ReleaseCurve {
  float a, b, c, d, e;

  explicit ReleaseCurve(float releaseFrames) {
    const float y1 = releaseFrames * kReleaseZones[0];
    const float y2 = releaseFrames * kReleaseZones[1];
    const float y3 = releaseFrames * kReleaseZones[2];
    const float y4 = releaseFrames * kReleaseZones[3];
    a = 0.9999999999999998f * y1 + 1.8432219684323923e-16f * y2 - 1.9373394351676423e-16f * y3 +
        8.824516011816245e-18f * y4;
    b = -1.5788320352845888f * y1 + 2.3305837032074286f * y2 - 0.9141194204840429f * y3 + 0.1623677525612032f * y4;
    c = 0.5334142869106424f * y1 - 1.272736789213631f * y2 + 0.9258856042207512f * y3 - 0.18656310191776226f * y4;
    d = 0.08783463138207234f * y1 - 0.1694162967925622f * y2 + 0.08588057951595272f * y3 -
        0.00429891410546283f * y4;
    e = -0.042416883008123074f * y1 + 0.1115693827987602f * y2 - 0.09764676325265872f * y3 +
        0.028494263462021576f * y4;
  }

  float framesAt(float x) const {
    const float x2 = x * x;
    const float x3 = x2 * x;
    const float x4 = x2 * x2;
    return a + b * x + c * x2 + d * x3 + e * x4;
  }
};

}  // namespace

DynamicsCompressorKernel::DynamicsCompressorKernel(float sampleRate)
    : sampleRate_(sampleRate),
      preDelayFrames_(0),
      meteringReleaseRate_(0),
      curveThresholdDb_(std::numeric_limits<float>::quiet_NaN()),
      curveKneeDb_(std::numeric_limits<float>::quiet_NaN()),
      curveRatio_(std::numeric_limits<float>::quiet_NaN()) {
  assert(isSupportedSampleRate(sampleRate));
  preDelayFrames_ = std::min(static_cast<unsigned>(kPreDelaySeconds * sampleRate), kMaxPreDelayFrames - 1);
  meteringReleaseRate_ =
      static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(sampleRate) * kMeteringReleaseSeconds)));
  reset();
}

void DynamicsCompressorKernel::reset() {
  detectorAverage_ = 0;
  compressorGain_ = 1;
  maxAttackCompressionDiffDb_ = -1;
  meteringGainDb_ = 0;
  lastCompressorGain_ = 1;
  lastWarpedGain_ = 1;
  lastWarpedGainDb_ = 0;
  preDelay_.fill(0.0f);
  preDelayReadIndex_ = 0;
  preDelayWriteIndex_ = preDelayFrames_;
}

// Linear up to the threshold, then an exponential knee whose slope matches at the threshold and which
// approaches linearThreshold + 1 / k.
float DynamicsCompressorKernel::kneeCurve(float x, float k) const {
  if (x < linearThreshold_) return x;
  return linearThreshold_ + (1 - static_cast<float>(std::exp(static_cast<double>(-k * (x - linearThreshold_))))) / k;
}

// The whole static curve: the knee, then a constant ratio above the knee.
float DynamicsCompressorKernel::saturate(float x, float k) const {
  if (x < kneeThreshold_) return kneeCurve(x, k);
  const float xDb = linearToDecibels(x);
  const float yDb = yKneeThresholdDb_ + slope_ * (xDb - kneeThresholdDb_);
  return decibelsToLinear(yDb);
}

// The knee curve's slope in dB per dB at x, by a small finite difference.
float DynamicsCompressorKernel::slopeAt(float x, float k) const {
  if (x < linearThreshold_) return 1;
  const auto x2 = static_cast<float>(x * 1.001);
  const float xDb = linearToDecibels(x);
  const float x2Db = linearToDecibels(x2);
  const float yDb = linearToDecibels(kneeCurve(x, k));
  const float y2Db = linearToDecibels(kneeCurve(x2, k));
  return (y2Db - yDb) / (x2Db - xDb);
}

// The k whose knee reaches `desiredSlope` (1 / ratio) at the top of the knee, by bisection on a
// geometric scale.
float DynamicsCompressorKernel::kneeCoefficientForSlope(float desiredSlope) const {
  const float x = decibelsToLinear(curveThresholdDb_ + curveKneeDb_);
  float minK = 0.1f;
  float maxK = 10000.0f;
  float k = 5.0f;
  for (int i = 0; i < 15; ++i) {
    if (slopeAt(x, k) < desiredSlope) {
      maxK = k;
    } else {
      minK = k;
    }
    k = std::sqrt(minK * maxK);
  }
  return k;
}

void DynamicsCompressorKernel::updateCurve(float thresholdDb, float kneeDb, float ratio) {
  if (thresholdDb == curveThresholdDb_ && kneeDb == curveKneeDb_ && ratio == curveRatio_) return;
  curveThresholdDb_ = thresholdDb;
  curveKneeDb_ = kneeDb;
  curveRatio_ = ratio;
  linearThreshold_ = decibelsToLinear(thresholdDb);
  slope_ = 1 / ratio;
  const float k = kneeCoefficientForSlope(1 / ratio);
  kneeThresholdDb_ = thresholdDb + kneeDb;
  kneeThreshold_ = decibelsToLinear(kneeThresholdDb_);
  yKneeThresholdDb_ = linearToDecibels(kneeCurve(kneeThreshold_, k));
  knee_ = k;
}

void DynamicsCompressorKernel::process(const float* input, float* output, std::size_t frames,
                                       const CompressorSettings& settings) {
  assert(frames % kDivisionFrames == 0);
  assert(frames == 0 || (input && output));
  // The nominal ranges of the W3C Web Audio API's DynamicsCompressorNode parameters.
  const float thresholdDb = clampedSetting(settings.thresholdDb, -100.0f, 0.0f);
  const float kneeDb = clampedSetting(settings.kneeDb, 0.0f, 40.0f);
  const float ratio = clampedSetting(settings.ratio, 1.0f, 20.0f);
  const float attackSeconds = clampedSetting(settings.attackSeconds, 0.0f, 1.0f);
  const float releaseSeconds = clampedSetting(settings.releaseSeconds, 0.0f, 1.0f);

  updateCurve(thresholdDb, kneeDb, ratio);
  const float k = knee_;

  // Make-up gain from the curve's full-range gain, as browser engines compute it (post-gain 0 dB).
  const float makeupGain = std::pow(1 / saturate(1, k), kMakeupGainExponent);

  const float attackFrames = std::max(0.001f, attackSeconds) * sampleRate_;
  const ReleaseCurve releaseCurve(sampleRate_ * releaseSeconds);
  const float detectorReleaseFrames = kDetectorReleaseSeconds * sampleRate_;
  const float slowestDetectorReleaseRate = decibelsToLinear(kMinDetectorReleaseDb / detectorReleaseFrames) - 1;
  constexpr unsigned kMask = kMaxPreDelayFrames - 1;

  for (std::size_t division = 0; division < frames; division += kDivisionFrames) {
    // The gain the detector asks for, pre-warped so that the sine warp below lands on it.
    detectorAverage_ = finiteOr(detectorAverage_, 1);
    const float scaledDesiredGain = std::asin(detectorAverage_) / kHalfPi;

    // How fast this division slews the gain: attacking towards more compression or releasing.
    const bool releasing = scaledDesiredGain > compressorGain_;
    float compressionDiffDb = 0;
    if (scaledDesiredGain == 0) {
      compressionDiffDb = releasing ? -1 : 1;
    } else {
      compressionDiffDb = linearToDecibels(compressorGain_ / scaledDesiredGain);
    }
    float envelopeRate = 0;
    if (releasing) {
      maxAttackCompressionDiffDb_ = -1;
      compressionDiffDb = finiteOr(compressionDiffDb, -1);
      // Deeper compression releases faster: map -12..0 dB onto the release zones 0..3.
      const float x = 0.25f * (std::clamp(compressionDiffDb, -12.0f, 0.0f) + 12);
      envelopeRate = decibelsToLinear(kReleaseSpacingDb / releaseCurve.framesAt(x));
    } else {
      compressionDiffDb = finiteOr(compressionDiffDb, 1);
      // Through an attack, keep the rate of the largest gap met so far.
      if (maxAttackCompressionDiffDb_ == -1 || maxAttackCompressionDiffDb_ < compressionDiffDb) {
        maxAttackCompressionDiffDb_ = compressionDiffDb;
      }
      const float effectiveDiffDb = std::max(0.5f, maxAttackCompressionDiffDb_);
      envelopeRate = 1 - std::pow(0.25f / effectiveDiffDb, 1 / attackFrames);
    }

    float detectorAverage = detectorAverage_;
    float compressorGain = compressorGain_;
    for (std::size_t frame = division; frame < division + kDivisionFrames; ++frame) {
      // The detector sees the undelayed input; the output is the delayed one.
      const float undelayed = input[frame];
      preDelay_[preDelayWriteIndex_] = undelayed;
      const float level = std::fabs(undelayed);

      // Below the threshold the curve is the identity: no attenuation, and the slowest detector release.
      float attenuation = 1;
      float detectorReleaseRate = slowestDetectorReleaseRate;
      if (level > 0.0001f && level >= linearThreshold_) {
        attenuation = saturate(level, k) / level;
        const float attenuationDb = std::max(kMinDetectorReleaseDb, -linearToDecibels(attenuation));
        detectorReleaseRate = decibelsToLinear(attenuationDb / detectorReleaseFrames) - 1;
      }
      const float rate = attenuation > detectorAverage ? detectorReleaseRate : 1;
      detectorAverage += (attenuation - detectorAverage) * rate;
      detectorAverage = finiteOr(std::min(1.0f, detectorAverage), 1);

      if (envelopeRate < 1) {
        compressorGain += (scaledDesiredGain - compressorGain) * envelopeRate;
      } else {
        compressorGain = std::min(1.0f, compressorGain * envelopeRate);
      }

      // The sine warp smooths the corners of the exponential envelope. A gain held (at 1 when idle)
      // reuses the last warp and its level in dB.
      if (compressorGain != lastCompressorGain_) {
        lastCompressorGain_ = compressorGain;
        lastWarpedGain_ = static_cast<float>(std::sin(static_cast<double>(kHalfPi * compressorGain)));
        lastWarpedGainDb_ = linearToDecibels(lastWarpedGain_);
      }
      const float warpedGain = lastWarpedGain_;
      const float gainDb = lastWarpedGainDb_;
      if (gainDb < meteringGainDb_) {
        meteringGainDb_ = gainDb;
      } else {
        meteringGainDb_ += (gainDb - meteringGainDb_) * meteringReleaseRate_;
      }

      output[frame] = preDelay_[preDelayReadIndex_] * (makeupGain * warpedGain);
      preDelayReadIndex_ = (preDelayReadIndex_ + 1) & kMask;
      preDelayWriteIndex_ = (preDelayWriteIndex_ + 1) & kMask;
    }
    detectorAverage_ = flushDenormal(detectorAverage);
    compressorGain_ = flushDenormal(compressorGain);
  }
}

}  // namespace kelvane::audio
