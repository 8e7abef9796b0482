// The kernels in plain C++: the reference every other path is held to, and what runs on processors
// without a wider path. Loops are written so the compiler can vectorise them at its baseline.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "audio/dsp/dsp_kernels.h"
#include "audio/dsp/wave_ladder.h"

namespace kelvane::audio::portable {
namespace {

void sum(const float* first, const float* const* more, std::size_t count, float* out, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) {
    float s = first[i];
    for (std::size_t k = 0; k < count; ++k) s += more[k][i];
    out[i] = s;
  }
}

void scale(const float* in, float gain, float* out, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) out[i] = in[i] * gain;
}

void multiply(const float* in, const float* gains, float* out, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) out[i] = in[i] * gains[i];
}

// Four interleaved chains of the same exponential keep the multiplier busy; each value is written,
// or multiplies the input.
template <bool kTimesInput>
double approachLanes(const float* in, double target, double distance, double decay, float* out, std::size_t frames) {
  const double decay4 = decay * decay * decay * decay;
  double lane[4] = {distance, distance * decay, 0, 0};
  lane[2] = lane[1] * decay;
  lane[3] = lane[2] * decay;
  auto put = [&](std::size_t i, double at) {
    const auto value = static_cast<float>(target + at);
    if constexpr (kTimesInput) out[i] = in[i] * value;
    else out[i] = value;
  };
  std::size_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    for (unsigned m = 0; m < 4; ++m) put(i + m, lane[m]);
    for (double& l : lane) l *= decay4;
  }
  double lane0 = lane[0];
  for (; i < frames; ++i, lane0 *= decay) put(i, lane0);
  return lane0;
}

double approach(double target, double distance, double decay, float* out, std::size_t frames) {
  return approachLanes<false>(nullptr, target, distance, decay, out, frames);
}

double approachTimes(const float* in, double target, double distance, double decay, float* out, std::size_t frames) {
  return approachLanes<true>(in, target, distance, decay, out, frames);
}

// The feed-forward part is worked out first for every frame; the feedback then runs two frames per
// step, each pair from the two outputs before it, which halves the chain of dependent operations.
void biquad(const BiquadFilter& filter, BiquadState& s, const float* input, float* out, std::size_t frames) {
  constexpr std::size_t kChunk = 128;
  const BiquadCoefficients& c = filter.c;
  const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
  const double c1 = a1 * a1 - a2, c2 = a1 * a2;
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = frames - done < kChunk ? frames - done : kChunk;
    // The input with the two frames before it in front, so every frame's feed is independent.
    double xs[kChunk + 2];
    xs[0] = s.x2;
    xs[1] = s.x1;
    for (std::size_t i = 0; i < n; ++i) xs[i + 2] = input ? input[done + i] : 0.0;
    double feed[kChunk];
    for (std::size_t i = 0; i < n; ++i) feed[i] = b0 * xs[i + 2] + b1 * xs[i + 1] + b2 * xs[i];
    double ym1 = s.y1, ym2 = s.y2;
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
      const double first = (feed[i] - a2 * ym2) - a1 * ym1;
      const double second = ((feed[i + 1] - a1 * feed[i]) + c2 * ym2) + c1 * ym1;
      out[done + i] = static_cast<float>(first);
      out[done + i + 1] = static_cast<float>(second);
      ym2 = first;
      ym1 = second;
    }
    if (i < n) {
      const double last = (feed[i] - a2 * ym2) - a1 * ym1;
      out[done + i] = static_cast<float>(last);
      ym2 = ym1;
      ym1 = last;
    }
    s.x1 = xs[n + 1];
    s.x2 = xs[n];
    s.y1 = ym1;
    s.y2 = ym2;
    done += n;
  }
}

// Frame by frame (FixedPhase).
template <bool kTwoTables, bool kAdding>
void readSteadyFrames(const SteadyRead& read, std::uint32_t& phase, float* out, std::size_t frames) {
  const FixedPhase fixed(read.fractionBits, read.halfWave);
  const float* higher = read.higher;
  const float* lower = read.lower;
  const float weight = read.lowerWeight;
  const std::uint32_t step = read.step;
  std::uint32_t at = phase;
  for (std::size_t k = 0; k < frames; ++k, at += step) {
    const std::uint32_t index = fixed.index(at);
    const float t = fixed.fraction(at);
    float value = FixedPhase::blend(higher, index, t);
    if constexpr (kTwoTables) value = value + weight * (FixedPhase::blend(lower, index, t) - value);
    value = fixed.withSign(value, at);
    if constexpr (kAdding) out[k] = out[k] + value;
    else out[k] = value;
  }
  phase = at;
}

void readSteady(const SteadyRead& read, std::uint32_t& phase, float* out, std::size_t frames) {
  if (read.higher != read.lower) readSteadyFrames<true, false>(read, phase, out, frames);
  else readSteadyFrames<false, false>(read, phase, out, frames);
}

void addSteady(const SteadyRead& read, std::uint32_t& phase, float* out, std::size_t frames) {
  if (read.higher != read.lower) readSteadyFrames<true, true>(read, phase, out, frames);
  else readSteadyFrames<false, true>(read, phase, out, frames);
}

// Frame by frame, as readSteadyFrames reads one table, the phase moved on by each frame's own step.
bool readSweep(const SweepRead& sweep, std::uint32_t& phase, const float* frequenciesHz, float* out,
               std::size_t frames) {
  const FixedPhase fixed(sweep.fractionBits, sweep.halfWave);
  const float* table = sweep.table;
  const float phaseScale = sweep.phaseScale;
  const float below = sweep.below, slowest = sweep.slowest;  // kept in registers: `out` could alias `sweep`
  std::uint32_t at = phase;
  bool serves = true;
  for (std::size_t k = 0; k < frames; ++k) {
    out[k] = fixed.read(table, at);
    const float f = frequenciesHz[k];
    serves = serves & (f < below) & (f * phaseScale >= slowest);
    at += sweepStep(f, phaseScale);
  }
  if (serves) phase = at;
  return serves;
}

// Groups of four frames, each frame with its own tables, as browser engines' vector kernels do.
void readLadder(const LadderRead& ladder, double& readIndex, const float* frequenciesHz, float* out,
                std::size_t frames) {
  const double size = ladder.size;
  const double inverseSize = 1.0 / size;
  const unsigned mask = ladder.size - 1;
  const float nyquist = ladder.nyquist;
  double at = readIndex;
  for (std::size_t k = 0; k < frames; k += 4) {
    float increments[4];
    const float* higher[4];
    const float* lower[4];
    float weights[4];
    // Each step for the four frames in turn, which the compiler can vectorise.
    float ranges[4];
    for (unsigned m = 0; m < 4; ++m) {
      const float f = frequenciesHz[k + m];
      increments[m] = (std::isnan(f) ? nyquist : std::clamp(f, -nyquist, nyquist)) * ladder.rateScale;
    }
    for (unsigned m = 0; m < 4; ++m) {
      ranges[m] = pitchRangeOf(ladder.inverseRateScale * increments[m], ladder.log2LowestFundamental, ladder.ranges);
    }
    for (unsigned m = 0; m < 4; ++m) {
      const float range = ranges[m];
      const auto high = static_cast<unsigned>(range);
      const unsigned low = high < ladder.ranges - 1 ? high + 1 : high;
      higher[m] = ladder.tables + ladder.rangeOffsets[high];
      lower[m] = ladder.tables + ladder.rangeOffsets[low];
      weights[m] = range - static_cast<float>(high);
    }
    double offset = 0.0;
    for (unsigned m = 0; m < 4; ++m) {
      const double position = wrapReadIndex(at + offset, size, inverseSize);
      offset += increments[m];
      const auto index = static_cast<unsigned>(position);
      const unsigned i0 = index & mask;
      const unsigned i1 = (index + 1) & mask;
      const float t = static_cast<float>(position) - static_cast<float>(index);
      const float h = higher[m][i0] + t * (higher[m][i1] - higher[m][i0]);
      const float l = lower[m][i0] + t * (lower[m][i1] - lower[m][i0]);
      out[k + m] = h + weights[m] * (l - h);
    }
    at = wrapReadIndex(at + offset, size, inverseSize);
  }
  readIndex = at;
}

constexpr DspKernels kKernels{scale, multiply, sum, approach, approachTimes, biquad, readSteady, addSteady, readSweep,
                             readLadder};

}  // namespace

const DspKernels& kernels() { return kKernels; }

}  // namespace kelvane::audio::portable
