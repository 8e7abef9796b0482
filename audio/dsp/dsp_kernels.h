#pragma once
// The inner loops of the render nodes, as free functions that run on the SIMD path the process
// chose (simd_path.h). Each path gives the same output on every call for the same input, whatever
// the buffers' alignment; the paths agree with the portable one to within 1e-6 per sample.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "audio/dsp/biquad_coefficients.h"
#include "audio/dsp/simd_path.h"

namespace kelvane::audio {

// A biquad's memory: the last two inputs and outputs.
struct BiquadState {
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// A biquad's coefficients and the impulse response of its feedback over nine frames, the serial
// part of what the block form of its recursion needs, worked out once per set of coefficients
// (biquadFilterFor).
struct BiquadFilter {
  BiquadCoefficients c;
  // h[k] at [k + 2], two zeros in front (h[-2], h[-1]) and one behind, so that every four terms
  // the block form needs are side by side.
  double feedbackResponse[12];
  // Whether the single-precision block form keeps to within about 1e-7 of the double one: the
  // feedback forgets quickly (the sum of |h[k]| is small), so float rounding is not amplified. The
  // cymbal's and the hi-hats' filters are such; low and narrow filters are not.
  bool singlePrecision;
  // That form's eight-frame block, rounded to float: column j of the matrix taking the block's
  // inputs to its outputs (the whole filter's impulse response g moved down j frames), then the
  // responses over the block to the input before it, the one before that, the output before it and
  // the one before that; lane n is frame n.
  float blockColumns[8][8];
  float blockX1[8], blockX2[8], blockY1[8], blockY2[8];
};
BiquadFilter biquadFilterFor(const BiquadCoefficients& c);

// A linear read at one frequency: the phase is a 32-bit fixed-point accumulator (2^32 is one cycle)
// stepped by a whole number each frame, so the read positions need no wrapping and no rounding of
// their own. Each table carries a copy of its first sample after its last (tableSize + 1 values), so
// a frame finds both samples it blends side by side, in one load.
//
// A wave of odd partials only repeats its first half cycle negated, T(phase + 1/2) = -T(phase): such
// tables (`halfWave`) are read only in their first half plus the value after it (tableSize / 2 + 1
// values), the phase's top bit turning the sign of the value read. Half as much table stays in cache.
struct SteadyRead {
  const float* higher = nullptr;
  const float* lower = nullptr;  // the same as `higher` for a read of one table
  float lowerWeight = 0;         // how far to blend from `higher` towards `lower`
  unsigned fractionBits = 0;     // 32 - log2(table size): the phase's bits below the table index
  std::uint32_t step = 0;        // the phase's step per frame (a negative frequency wraps round)
  bool halfWave = false;         // read the first half cycle, negated in the second
};

// A frequency sweep read from one table, the phase in SteadyRead's 32-bit fixed point: each frame's
// frequency becomes a whole number of phase units (sweepStep) and the phase moves by it, so the read
// positions are integer running sums (exact, in any grouping) and each frame finds both samples it
// blends side by side, in one load. A half-wave table is read in its first half only, the phase's
// top bit turning the sign, as SteadyRead's.
//
// The read serves a frame below `below` Hz, at a step of at least `slowest` phase units (a slower
// read needs more than a linear blend); the kernel checks every frame as it reads.
struct SweepRead {
  const float* table;         // followed by its first sample (size + 1 values)
  unsigned fractionBits;      // 32 - log2(table size): the phase's bits below the table index
  float phaseScale;           // phase units per frame per Hz: table samples per frame per Hz, times 2^fractionBits
  bool halfWave = false;      // read the first half cycle, negated in the second
  float below = 0;            // the frequency from which on (or NaN) the table no longer serves
  float slowest = 0;          // frequencyHz * phaseScale, unrounded, at the slowest read served
};

// The phase units a sweep moves on by in a frame at `frequencyHz`: frequencyHz * phaseScale, in
// single precision (the table samples per frame times a power of two, so the product rounds as they
// do), rounded to the nearest whole unit, ties to even. Half a cycle or more either way (beyond
// Nyquist), or NaN, is half a cycle, 2^31 units: what the processor's vector conversion gives for
// any value an int32 cannot hold. So every SIMD path moves the phase by the same units.
inline std::uint32_t sweepStep(float frequencyHz, float phaseScale) {
  const float units = frequencyHz * phaseScale;
  if (!(units >= -2147483648.0f && units < 2147483648.0f)) return 0x80000000u;
  // Rounded without a library call or a branch: in double precision, adding 1.5 * 2^52 leaves no
  // fraction bits, so the sum is the value rounded (to nearest, ties to even); taking it away again
  // is exact.
  constexpr double kRounder = 6755399441055744.0;
  const double whole = (static_cast<double>(units) + kRounder) - kRounder;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(whole));
}

// What a frame's read takes from a phase in SteadyRead's fixed point: the table index from the top
// bits, the fraction (exact in single precision) from the rest, and for a half-wave read the sign
// from the top bit (negating the blend is exact, so this gives the bits of the whole table's second
// half). The scalar frames of every path's steady and sweep reads, and the constants of the wider ones.
struct FixedPhase {
  FixedPhase(unsigned fractionBits, bool halfWave)
      : shift(fractionBits),
        fractionMask((std::uint32_t{1} << fractionBits) - 1),
        fractionScale(std::bit_cast<float>((127u - fractionBits) << 23)),  // 2^-fractionBits
        signBit(halfWave ? 0x80000000u : 0u) {}

  std::uint32_t index(std::uint32_t at) const { return (at & ~signBit) >> shift; }
  float fraction(std::uint32_t at) const {
    return static_cast<float>(static_cast<std::int32_t>(at & fractionMask)) * fractionScale;
  }
  float withSign(float value, std::uint32_t at) const {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(value) ^ (at & signBit));
  }
  // `table`'s two samples at `at` blended, before the sign.
  static float blend(const float* table, std::uint32_t index, float t) {
    return table[index] + t * (table[index + 1] - table[index]);
  }
  // One table's read at `at`.
  float read(const float* table, std::uint32_t at) const { return withSign(blend(table, index(at), fraction(at)), at); }

  unsigned shift;
  std::uint32_t fractionMask;
  float fractionScale;
  std::uint32_t signBit;
};

// A sweep read through a wave's whole ladder of tables, each frame from the tables of its own
// frequency (see wave_ladder.h).
struct LadderRead {
  const float* tables;               // every range's table
  const std::int32_t* rangeOffsets;  // where each range's table starts in `tables`
  unsigned ranges;
  unsigned size;                     // of each table, a power of two
  float rateScale;                   // table samples per frame per Hz
  float inverseRateScale;            // 1 / rateScale
  float log2LowestFundamental;
  float nyquist;                     // frequencies are clamped to +-nyquist, NaN counts as nyquist
};

// One set of kernels for one path.
struct DspKernels {
  // out[i] = in[i] * gain; in and out may be the same buffer.
  void (*scale)(const float* in, float gain, float* out, std::size_t frames);
  // out[i] = in[i] * gains[i]; in and out may be the same buffer.
  void (*multiply)(const float* in, const float* gains, float* out, std::size_t frames);
  // out[i] = first[i] + more[0][i] + ... + more[count - 1][i], added left to right (so every path
  // gives the same bits); out may be `first` itself, or apart from every input.
  void (*sum)(const float* first, const float* const* more, std::size_t count, float* out, std::size_t frames);
  // out[i] = target + distance * decay^i, the exponential approach of setTargetAtTime; returns the
  // distance at frame `frames`.
  double (*approach)(double target, double distance, double decay, float* out, std::size_t frames);
  // out[i] = in[i] * (target + distance * decay^i), in one pass; in and out may be the same buffer.
  // The portable path takes each factor exactly as `approach` gives it; a wider one may work the
  // factors out in single precision (within 1e-6 of those, relative to |target| + |distance|: an
  // envelope's rounding, far below what an ear or a 24-bit file resolves). Returns the distance at frame
  // `frames`.
  double (*approachTimes)(const float* in, double target, double distance, double decay, float* out,
                          std::size_t frames);
  // A biquad with one set of coefficients over `frames` frames (a null input is silence), in
  // double precision (a wider path may take single precision where BiquadFilter::singlePrecision
  // says so). The output depends on where the call starts, not on its length beyond that.
  void (*biquad)(const BiquadFilter& filter, BiquadState& state, const float* input, float* out,
                 std::size_t frames);
  // `frames` frames of a constant-frequency linear read from `phase` on; moves the phase on.
  void (*readSteady)(const SteadyRead& read, std::uint32_t& phase, float* out, std::size_t frames);
  // The same read added into `out` (out[k] = out[k] + read[k], so the same bits as reading into a
  // block of its own and summing it in with `sum`).
  void (*addSteady)(const SteadyRead& read, std::uint32_t& phase, float* out, std::size_t frames);
  // `frames` frames of a sweep from `phase` on, frame k at frequenciesHz[k]; moves the phase on. Gives
  // false, the phase where it was and `out` to be written another way, if the read does not serve
  // some frame (SweepRead::below, SweepRead::slowest).
  bool (*readSweep)(const SweepRead& sweep, std::uint32_t& phase, const float* frequenciesHz, float* out,
                    std::size_t frames);
  // `frames` (a multiple of 4) frames of a sweep through the ladder, frame k at frequenciesHz[k], each
  // read increment at least 0.3 table samples in magnitude; moves readIndex (in [0, size)) on.
  void (*readLadder)(const LadderRead& ladder, double& readIndex, const float* frequenciesHz, float* out,
                     std::size_t frames);
};

// The kernels of one path (one of availableSimdPaths()).
const DspKernels& kernelsFor(SimdPath path);
namespace detail {
extern std::atomic<const DspKernels*> activeKernelTable;  // null until a path is chosen
const DspKernels& chooseKernels();
}  // namespace detail

// The kernels of the active path. Inline: every node asks for them each quantum.
inline const DspKernels& activeKernels() {
  const DspKernels* kernels = detail::activeKernelTable.load(std::memory_order_acquire);
  if (kernels) [[likely]] return *kernels;
  return detail::chooseKernels();
}

inline void scaleSamples(const float* in, float gain, float* out, std::size_t frames) {
  activeKernels().scale(in, gain, out, frames);
}
inline void multiplySamples(const float* in, const float* gains, float* out, std::size_t frames) {
  activeKernels().multiply(in, gains, out, frames);
}
inline void sumSamples(const float* first, const float* const* more, std::size_t count, float* out,
                       std::size_t frames) {
  activeKernels().sum(first, more, count, out, frames);
}
inline double approachTarget(double target, double distance, double decay, float* out, std::size_t frames) {
  return activeKernels().approach(target, distance, decay, out, frames);
}
inline double approachTimesSamples(const float* in, double target, double distance, double decay, float* out,
                                  std::size_t frames) {
  return activeKernels().approachTimes(in, target, distance, decay, out, frames);
}
inline void biquadFilter(const BiquadFilter& filter, BiquadState& state, const float* input, float* out,
                         std::size_t frames) {
  activeKernels().biquad(filter, state, input, out, frames);
}

namespace portable {
const DspKernels& kernels();
}
#if defined(__x86_64__)
namespace avx2 {
const DspKernels& kernels();  // call only where the processor has AVX2 and FMA
}
#endif

}  // namespace kelvane::audio
