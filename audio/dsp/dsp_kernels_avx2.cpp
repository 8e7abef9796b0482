// The kernels with AVX2 and FMA: eight floats or four doubles per instruction. Built with
// -mavx2 -mfma for this file alone (multiply-adds fused only where written); run only where the
// processor reports both (simd_path.cpp).
#if defined(__x86_64__)

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "audio/dsp/dsp_kernels.h"
#include "audio/dsp/wave_ladder.h"

namespace kelvane::audio::avx2 {
namespace {

void sum(const float* first, const float* const* more, std::size_t count, float* out, std::size_t frames) {
  std::size_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    __m256 s = _mm256_loadu_ps(first + i);
    for (std::size_t k = 0; k < count; ++k) s = _mm256_add_ps(s, _mm256_loadu_ps(more[k] + i));
    _mm256_storeu_ps(out + i, s);
  }
  for (; i < frames; ++i) {
    float s = first[i];
    for (std::size_t k = 0; k < count; ++k) s += more[k][i];
    out[i] = s;
  }
}

void scale(const float* in, float gain, float* out, std::size_t frames) {
  const __m256 g = _mm256_set1_ps(gain);
  std::size_t i = 0;
  for (; i + 8 <= frames; i += 8) _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(in + i), g));
  for (; i < frames; ++i) out[i] = in[i] * gain;
}

void multiply(const float* in, const float* gains, float* out, std::size_t frames) {
  std::size_t i = 0;
  for (; i + 8 <= frames; i += 8)
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(in + i), _mm256_loadu_ps(gains + i)));
  for (; i < frames; ++i) out[i] = in[i] * gains[i];
}

// Sixteen chains, frames 16j + m, each stepped by decay^16: four multiplications in flight at once.
// Each group of four values is stored, or multiplies the input.
template <bool kTimesInput>
double approachLanes(const float* in, double target, double distance, double decay, float* out, std::size_t frames) {
  const double decay4 = decay * decay * decay * decay;
  const double lane1 = distance * decay, lane2 = lane1 * decay, lane3 = lane2 * decay;
  const __m256d step4 = _mm256_set1_pd(decay4);
  __m256d lanes[4];
  lanes[0] = _mm256_setr_pd(distance, lane1, lane2, lane3);
  for (int g = 1; g < 4; ++g) lanes[g] = _mm256_mul_pd(lanes[g - 1], step4);
  const __m256d step16 = _mm256_set1_pd((decay4 * decay4) * (decay4 * decay4));
  const __m256d targetV = _mm256_set1_pd(target);
  auto put = [&](std::size_t i, int g) {  // stores, not shuffles
    const __m128 values = _mm256_cvtpd_ps(_mm256_add_pd(targetV, lanes[g]));
    if constexpr (kTimesInput) _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(in + i), values));
    else _mm_storeu_ps(out + i, values);
  };
  std::size_t i = 0;
  for (; i + 16 <= frames; i += 16) {
    for (int g = 0; g < 4; ++g) put(i + 4 * static_cast<std::size_t>(g), g);
    for (int g = 0; g < 4; ++g) lanes[g] = _mm256_mul_pd(lanes[g], step16);
  }
  int g = 0;
  for (; i + 4 <= frames; i += 4, ++g) put(i, g);
  double lane0 = _mm256_cvtsd_f64(lanes[g]);
  for (; i < frames; ++i, lane0 *= decay) {
    const auto value = static_cast<float>(target + lane0);
    if constexpr (kTimesInput) out[i] = in[i] * value;
    else out[i] = value;
  }
  return lane0;
}

double approach(double target, double distance, double decay, float* out, std::size_t frames) {
  return approachLanes<false>(nullptr, target, distance, decay, out, frames);
}

// An envelope times its input in single precision: the first 32 frames' distances found in double
// and rounded once, then four chains of eight float lanes, each stepped by decay^32 (so a quantum's
// last values have taken three such steps: within about 4e-7 of the double form, relative to
// |target| + |distance|). The double distance is carried on beside them, and frames short of 32 at the end run in
// double from it.
double approachTimes(const float* in, double target, double distance, double decay, float* out, std::size_t frames) {
  if (frames < 32) return approachLanes<true>(in, target, distance, decay, out, frames);
  const double decay4 = decay * decay * decay * decay;
  const double decay16 = (decay4 * decay4) * (decay4 * decay4);
  const double decay32 = decay16 * decay16;
  const double lane1 = distance * decay, lane2 = lane1 * decay, lane3 = lane2 * decay;
  __m256d first[8];  // frames 0 .. 31 in double
  first[0] = _mm256_setr_pd(distance, lane1, lane2, lane3);
  const __m256d step4 = _mm256_set1_pd(decay4), step16 = _mm256_set1_pd(decay16);
  for (int g = 1; g < 4; ++g) first[g] = _mm256_mul_pd(first[g - 1], step4);
  for (int g = 4; g < 8; ++g) first[g] = _mm256_mul_pd(first[g - 4], step16);
  __m256 lanes[4];
  for (int c = 0; c < 4; ++c)
    lanes[c] = _mm256_set_m128(_mm256_cvtpd_ps(first[2 * c + 1]), _mm256_cvtpd_ps(first[2 * c]));
  const __m256 step32 = _mm256_set1_ps(static_cast<float>(decay32));
  const __m256 targetV = _mm256_set1_ps(static_cast<float>(target));
  std::size_t i = 0;
  for (; i + 32 <= frames; i += 32) {
    for (int c = 0; c < 4; ++c) {
      const std::size_t at = i + 8 * static_cast<std::size_t>(c);
      _mm256_storeu_ps(out + at, _mm256_mul_ps(_mm256_loadu_ps(in + at), _mm256_add_ps(targetV, lanes[c])));
      lanes[c] = _mm256_mul_ps(lanes[c], step32);
    }
    distance *= decay32;
  }
  if (i == frames) return distance;
  return approachLanes<true>(in + i, target, distance, decay, out + i, frames - i);
}

// The single-precision block form (BiquadFilter::singlePrecision): eight frames in eight float
// lanes, each block's inputs through the columns of its matrix. The two outputs the next block
// starts from are also worked out on their own, from broadcasts of their lanes' sums, by the same
// operations as their lanes (so the same bits): the chain from block to block is then two
// multiply-adds and no shuffle. A call's last frames short of a block run one by one in double.
template <bool kHasInput>
void biquadSingle(const BiquadFilter& filter, BiquadState& s, const float* input, float* out, std::size_t frames) {
  __m256 columns[8];
  for (int j = 0; j < 8; ++j) columns[j] = _mm256_loadu_ps(filter.blockColumns[j]);
  const __m256 x1Response = _mm256_loadu_ps(filter.blockX1), x2Response = _mm256_loadu_ps(filter.blockX2);
  const __m256 y1Response = _mm256_loadu_ps(filter.blockY1), y2Response = _mm256_loadu_ps(filter.blockY2);
  const __m256 last1 = _mm256_set1_ps(filter.blockY1[7]), last2 = _mm256_set1_ps(filter.blockY2[7]);
  const __m256 nextToLast1 = _mm256_set1_ps(filter.blockY1[6]), nextToLast2 = _mm256_set1_ps(filter.blockY2[6]);
  const __m256i lane7 = _mm256_set1_epi32(7), lane6 = _mm256_set1_epi32(6);
  // The inputs are floats, so the state's are exactly floats; its outputs are rounded once.
  __m256 before1 = _mm256_set1_ps(static_cast<float>(s.x1)), before2 = _mm256_set1_ps(static_cast<float>(s.x2));
  __m256 ym1 = _mm256_set1_ps(static_cast<float>(s.y1)), ym2 = _mm256_set1_ps(static_cast<float>(s.y2));
  std::size_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    __m256 sums = _mm256_fmadd_ps(x2Response, before2, _mm256_mul_ps(x1Response, before1));
    if constexpr (kHasInput) {
      const float* x = input + i;
      __m256 other = _mm256_mul_ps(columns[0], _mm256_broadcast_ss(x));
      for (int j = 1; j < 8; j += 2) {
        sums = _mm256_fmadd_ps(columns[j], _mm256_broadcast_ss(x + j), sums);
        if (j + 1 < 8) other = _mm256_fmadd_ps(columns[j + 1], _mm256_broadcast_ss(x + j + 1), other);
      }
      sums = _mm256_add_ps(sums, other);
      before1 = _mm256_broadcast_ss(x + 7);
      before2 = _mm256_broadcast_ss(x + 6);
    } else {
      before1 = before2 = _mm256_setzero_ps();
    }
    _mm256_storeu_ps(out + i, _mm256_fmadd_ps(y1Response, ym1, _mm256_fmadd_ps(y2Response, ym2, sums)));
    const __m256 sum7 = _mm256_permutevar8x32_ps(sums, lane7), sum6 = _mm256_permutevar8x32_ps(sums, lane6);
    const __m256 y7 = _mm256_fmadd_ps(last1, ym1, _mm256_fmadd_ps(last2, ym2, sum7));
    ym2 = _mm256_fmadd_ps(nextToLast1, ym1, _mm256_fmadd_ps(nextToLast2, ym2, sum6));
    ym1 = y7;
  }
  const BiquadCoefficients& c = filter.c;
  double x1 = s.x1, x2 = s.x2, y1 = s.y1, y2 = s.y2;
  if (i > 0) {
    x1 = _mm256_cvtss_f32(before1);
    x2 = _mm256_cvtss_f32(before2);
    y1 = _mm256_cvtss_f32(ym1);
    y2 = _mm256_cvtss_f32(ym2);
  }
  for (; i < frames; ++i) {
    const double x = kHasInput ? input[i] : 0.0;
    const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
    out[i] = static_cast<float>(y);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
  }
  s = {x1, x2, y1, y2};
}

// A block form of the filter: eight outputs at a time, each a sum over the block's inputs through
// the filter's impulse response, plus the two inputs and two outputs before the block through
// their own responses. The chain from one block to the next is two multiply-adds, not sixteen.
void biquadDouble(const BiquadFilter& filter, BiquadState& s, const float* input, float* out, std::size_t frames) {
  constexpr std::size_t kChunk = 128;
  const double b0 = filter.c.b0, b1 = filter.c.b1, b2 = filter.c.b2, a1 = filter.c.a1, a2 = filter.c.a2;
  // The feedback's impulse response h, from h[-2].
  const double* h = filter.feedbackResponse;
  const __m256d vb0 = _mm256_set1_pd(b0), vb1 = _mm256_set1_pd(b1), vb2 = _mm256_set1_pd(b2);
  const __m256d hLow = _mm256_loadu_pd(h + 2), hHigh = _mm256_loadu_pd(h + 6);
  const __m256d hLow1 = _mm256_loadu_pd(h + 1), hHigh1 = _mm256_loadu_pd(h + 5);  // h[k - 1]
  const __m256d hLow2 = _mm256_loadu_pd(h), hHigh2 = _mm256_loadu_pd(h + 4);       // h[k - 2]
  // The whole filter's impulse response g[0..7]: column j of a block's matrix is g shifted down by j
  // frames, zeros above.
  const __m256d gLow = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(vb0, hLow), _mm256_mul_pd(vb1, hLow1)),
                                     _mm256_mul_pd(vb2, hLow2));
  const __m256d gHigh = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(vb0, hHigh), _mm256_mul_pd(vb1, hHigh1)),
                                      _mm256_mul_pd(vb2, hHigh2));
  const __m256d zero = _mm256_setzero_pd();
  const __m256d columnLow[4] = {
      gLow,
      _mm256_blend_pd(_mm256_permute4x64_pd(gLow, 0x90), zero, 0x1),  // 0 g0 g1 g2
      _mm256_blend_pd(_mm256_permute4x64_pd(gLow, 0x40), zero, 0x3),  // 0 0 g0 g1
      _mm256_blend_pd(_mm256_permute4x64_pd(gLow, 0x00), zero, 0x7),  // 0 0 0 g0
  };
  const __m256d columnHigh[8] = {
      gHigh,
      _mm256_blend_pd(_mm256_permute4x64_pd(gHigh, 0x90), _mm256_permute4x64_pd(gLow, 0xff), 0x1),  // g3 .. g6
      _mm256_permute2f128_pd(gLow, gHigh, 0x21),                                                     // g2 .. g5
      _mm256_blend_pd(_mm256_permute4x64_pd(gLow, 0x39), _mm256_permute4x64_pd(gHigh, 0x00), 0x8),  // g1 .. g4
      columnLow[0], columnLow[1], columnLow[2], columnLow[3],
  };
  // Responses over the block to the input before it (b1 h[k] + b2 h[k - 1]), the one before that
  // (b2 h[k]), the output before it (h[k + 1]) and the one before that (-a2 h[k]).
  const __m256d x1Low = _mm256_add_pd(_mm256_mul_pd(vb1, hLow), _mm256_mul_pd(vb2, hLow1));
  const __m256d x1High = _mm256_add_pd(_mm256_mul_pd(vb1, hHigh), _mm256_mul_pd(vb2, hHigh1));
  const __m256d x2Low = _mm256_mul_pd(vb2, hLow), x2High = _mm256_mul_pd(vb2, hHigh);
  const __m256d y1Low = _mm256_loadu_pd(h + 3), y1High = _mm256_loadu_pd(h + 7);
  const __m256d minusA2 = _mm256_set1_pd(-a2);
  const __m256d y2Low = _mm256_mul_pd(minusA2, hLow), y2High = _mm256_mul_pd(minusA2, hHigh);

  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = frames - done < kChunk ? frames - done : kChunk;
    // The input in double precision with the two frames before it in front.
    alignas(32) double xs[kChunk + 2];
    xs[0] = s.x2;
    xs[1] = s.x1;
    std::size_t i = 0;
    if (input) {
      for (; i + 4 <= n; i += 4) _mm256_storeu_pd(xs + 2 + i, _mm256_cvtps_pd(_mm_loadu_ps(input + done + i)));
      for (; i < n; ++i) xs[2 + i] = input[done + i];
    } else {
      for (; i < n; ++i) xs[2 + i] = 0.0;
    }
    __m256d ym1 = _mm256_set1_pd(s.y1), ym2 = _mm256_set1_pd(s.y2);
    i = 0;
    for (; i + 8 <= n; i += 8) {
      const double* x = xs + 2 + i;  // x[-2] .. x[7]
      const __m256d before1 = _mm256_broadcast_sd(x - 1), before2 = _mm256_broadcast_sd(x - 2);
      __m256d low = _mm256_fmadd_pd(x2Low, before2, _mm256_mul_pd(x1Low, before1));
      __m256d high = _mm256_fmadd_pd(x2High, before2, _mm256_mul_pd(x1High, before1));
      for (int j = 0; j < 4; ++j) {
        const __m256d xj = _mm256_broadcast_sd(x + j);
        low = _mm256_fmadd_pd(xj, columnLow[j], low);
        high = _mm256_fmadd_pd(xj, columnHigh[j], high);
      }
      for (int j = 4; j < 8; ++j) high = _mm256_fmadd_pd(_mm256_broadcast_sd(x + j), columnHigh[j], high);
      low = _mm256_fmadd_pd(y1Low, ym1, _mm256_fmadd_pd(y2Low, ym2, low));
      high = _mm256_fmadd_pd(y1High, ym1, _mm256_fmadd_pd(y2High, ym2, high));
      _mm256_storeu_ps(out + done + i, _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low)));
      ym1 = _mm256_permute4x64_pd(high, 0xff);
      ym2 = _mm256_permute4x64_pd(high, 0xaa);
    }
    double y1 = _mm256_cvtsd_f64(ym1), y2 = _mm256_cvtsd_f64(ym2);
    for (; i < n; ++i) {
      const double y = b0 * xs[i + 2] + b1 * xs[i + 1] + b2 * xs[i] - a1 * y1 - a2 * y2;
      out[done + i] = static_cast<float>(y);
      y2 = y1;
      y1 = y;
    }
    s.x1 = xs[n + 1];
    s.x2 = xs[n];
    s.y1 = y1;
    s.y2 = y2;
    done += n;
  }
}

void biquad(const BiquadFilter& filter, BiquadState& s, const float* input, float* out, std::size_t frames) {
  if (!filter.singlePrecision) biquadDouble(filter, s, input, out, frames);
  else if (input) biquadSingle<true>(filter, s, input, out, frames);
  else biquadSingle<false>(filter, s, input, out, frames);
}

// Eight frames' linear reads of `table` at `index` (each frame's two samples side by side, one load a
// frame: no gather), blended by `t`.
inline __m256 readPairs(const float* table, const std::uint32_t* index, __m256 t) {
  auto pairs = [table, index](int m, int n) {  // a_m b_m a_n b_n
    const __m128 low = _mm_castsi128_ps(_mm_loadu_si64(table + index[m]));
    return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(table + index[n]));
  };
  const __m256 first = _mm256_set_m128(pairs(4, 5), pairs(0, 1));   // frames 0 1 | 4 5
  const __m256 second = _mm256_set_m128(pairs(6, 7), pairs(2, 3));  // frames 2 3 | 6 7
  const __m256 a = _mm256_shuffle_ps(first, second, 0x88);          // a0 .. a7
  const __m256 b = _mm256_shuffle_ps(first, second, 0xdd);          // b0 .. b7
  return _mm256_fmadd_ps(t, _mm256_sub_ps(b, a), a);
}

// Eight frames at a time: their phases are the start plus multiples of the step, in 32-bit integers.
template <bool kTwoTables, bool kAdding>
void readSteadyFrames(const SteadyRead& read, std::uint32_t& phase, float* out, std::size_t frames) {
  const FixedPhase fixed(read.fractionBits, read.halfWave);  // see SteadyRead::halfWave
  const std::uint32_t step = read.step;
  const __m256i shiftCounts = _mm256_set1_epi32(static_cast<int>(fixed.shift));  // a shift by lane: no shuffle port
  const float* higher = read.higher;  // kept in registers: the stores to `out` could alias `read`
  const float* lower = read.lower;
  const float lowerWeight = read.lowerWeight;
  const __m256i fractionMaskV = _mm256_set1_epi32(static_cast<int>(fixed.fractionMask));
  const __m256 fractionScaleV = _mm256_set1_ps(fixed.fractionScale);
  const __m256 weight = _mm256_set1_ps(lowerWeight);
  const __m256i signBitV = _mm256_set1_epi32(static_cast<int>(fixed.signBit));
  const __m256i groupStep = _mm256_set1_epi32(static_cast<int>(8 * step));
  __m256i at = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(phase)),
                                _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(step)),
                                                   _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  auto eightFrames = [&](float* to) {
    alignas(32) std::uint32_t index[8];
    const __m256i tableIndex = _mm256_srlv_epi32(_mm256_andnot_si256(signBitV, at), shiftCounts);
    _mm256_store_si256(reinterpret_cast<__m256i*>(index), tableIndex);
    // Read back from memory (loads have ports to spare), not extracted lane by lane (shuffles have not).
    asm("" : "+m"(index));
    const __m256 t = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(at, fractionMaskV)), fractionScaleV);
    __m256 value = readPairs(higher, index, t);
    if constexpr (kTwoTables) value = _mm256_fmadd_ps(weight, _mm256_sub_ps(readPairs(lower, index, t), value), value);
    value = _mm256_xor_ps(value, _mm256_castsi256_ps(_mm256_and_si256(at, signBitV)));
    if constexpr (kAdding) value = _mm256_add_ps(_mm256_loadu_ps(to), value);
    _mm256_storeu_ps(to, value);
    at = _mm256_add_epi32(at, groupStep);
  };
  std::size_t k = 0;
  for (; k + 16 <= frames; k += 16) {
    eightFrames(out + k);
    eightFrames(out + k + 8);
  }
  if (k + 8 <= frames) {
    eightFrames(out + k);
    k += 8;
  }
  std::uint32_t last = phase + static_cast<std::uint32_t>(k) * step;
  for (; k < frames; ++k, last += step) {
    const std::uint32_t index = fixed.index(last);
    const float t = fixed.fraction(last);
    float value = FixedPhase::blend(higher, index, t);
    if constexpr (kTwoTables) value = value + lowerWeight * (FixedPhase::blend(lower, index, t) - value);
    value = fixed.withSign(value, last);
    if constexpr (kAdding) out[k] = out[k] + value;
    else out[k] = value;
  }
  phase = last;
}

void readSteady(const SteadyRead& read, std::uint32_t& phase, float* out, std::size_t frames) {
  if (read.higher != read.lower) readSteadyFrames<true, false>(read, phase, out, frames);
  else readSteadyFrames<false, false>(read, phase, out, frames);
}

void addSteady(const SteadyRead& read, std::uint32_t& phase, float* out, std::size_t frames) {
  if (read.higher != read.lower) readSteadyFrames<true, true>(read, phase, out, frames);
  else readSteadyFrames<false, true>(read, phase, out, frames);
}

// Inclusive running sums of four doubles.
inline __m256d runningSums(__m256d x) {
  x = _mm256_add_pd(x, _mm256_blend_pd(_mm256_permute4x64_pd(x, 0x90), _mm256_setzero_pd(), 0x1));
  return _mm256_add_pd(x, _mm256_blend_pd(_mm256_permute4x64_pd(x, 0x40), _mm256_setzero_pd(), 0x3));
}

inline __m256d wrapPositions(__m256d position, __m256d size, __m256d inverseSize) {
  const __m256d wraps = _mm256_floor_pd(_mm256_mul_pd(position, inverseSize));
  return _mm256_sub_pd(position, _mm256_mul_pd(wraps, size));
}

// Eight frames at a time: each frame's step in whole phase units (sweepStep's steps), the phases the
// start plus the steps' running sums in 32-bit integers (exact, so the same as adding frame by frame),
// so the chain from one group to the next is one integer addition; then read as readSteadyFrames reads.
bool readSweep(const SweepRead& sweep, std::uint32_t& phase, const float* frequenciesHz, float* out,
               std::size_t frames) {
  const FixedPhase fixed(sweep.fractionBits, sweep.halfWave);
  const __m256i shiftCounts = _mm256_set1_epi32(static_cast<int>(fixed.shift));
  const __m256i fractionMaskV = _mm256_set1_epi32(static_cast<int>(fixed.fractionMask));
  const __m256 fractionScaleV = _mm256_set1_ps(fixed.fractionScale);
  const __m256i signBitV = _mm256_set1_epi32(static_cast<int>(fixed.signBit));
  const __m256 phaseScale = _mm256_set1_ps(sweep.phaseScale);
  const __m256i lane3 = _mm256_set1_epi32(3), lane7 = _mm256_set1_epi32(7);
  const float* table = sweep.table;
  const __m256 below = _mm256_set1_ps(sweep.below), slowest = _mm256_set1_ps(sweep.slowest);
  __m256 serves = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  __m256i at = _mm256_set1_epi32(static_cast<int>(phase));
  auto eightFrames = [&](const float* frequencies, float* to) {
    const __m256 f = _mm256_loadu_ps(frequencies);
    const __m256 units = _mm256_mul_ps(f, phaseScale);
    serves = _mm256_and_ps(serves, _mm256_and_ps(_mm256_cmp_ps(f, below, _CMP_LT_OQ),
                                                 _mm256_cmp_ps(units, slowest, _CMP_GE_OQ)));
    // To nearest, ties to even; beyond an int32 (or NaN) 0x80000000, half a cycle, as sweepStep.
    const __m256i steps = _mm256_cvtps_epi32(units);
    // Running sums within each half, then the lower half's total carried into the upper half.
    __m256i sums = _mm256_add_epi32(steps, _mm256_slli_si256(steps, 4));
    sums = _mm256_add_epi32(sums, _mm256_slli_si256(sums, 8));
    sums = _mm256_add_epi32(sums, _mm256_blend_epi32(_mm256_setzero_si256(), _mm256_permutevar8x32_epi32(sums, lane3), 0xf0));
    const __m256i positions = _mm256_add_epi32(at, _mm256_sub_epi32(sums, steps));  // before each frame's step
    alignas(32) std::uint32_t index[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(index),
                       _mm256_srlv_epi32(_mm256_andnot_si256(signBitV, positions), shiftCounts));
    asm("" : "+m"(index));  // read back from memory, as readSteadyFrames does
    const __m256 t = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(positions, fractionMaskV)), fractionScaleV);
    const __m256 value = readPairs(table, index, t);
    _mm256_storeu_ps(to, _mm256_xor_ps(value, _mm256_castsi256_ps(_mm256_and_si256(positions, signBitV))));
    at = _mm256_add_epi32(at, _mm256_permutevar8x32_epi32(sums, lane7));
  };
  std::size_t k = 0;
  for (; k + 16 <= frames; k += 16) {
    eightFrames(frequenciesHz + k, out + k);
    eightFrames(frequenciesHz + k + 8, out + k + 8);
  }
  if (k + 8 <= frames) {
    eightFrames(frequenciesHz + k, out + k);
    k += 8;
  }
  auto last = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(at));
  bool servesAll = _mm256_movemask_ps(serves) == 0xff;
  for (; k < frames; ++k) {
    out[k] = fixed.read(table, last);
    const float f = frequenciesHz[k];
    servesAll = servesAll & (f < sweep.below) & (f * sweep.phaseScale >= sweep.slowest);
    last += sweepStep(f, sweep.phaseScale);
  }
  if (servesAll) phase = last;
  return servesAll;
}

// log2 of eight positive floats by wave_ladder.h's fastLog2, step for step.
inline __m256 fastLog2(__m256 x) {
  const __m256i bits = _mm256_castps_si256(x);
  __m256i exponent = _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(0xff)),
                                      _mm256_set1_epi32(127));
  __m256 mantissa = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7fffff)), _mm256_set1_epi32(0x3f800000)));
  const __m256 high = _mm256_cmp_ps(mantissa, _mm256_set1_ps(std::numbers::sqrt2_v<float>), _CMP_GT_OQ);
  mantissa = _mm256_blendv_ps(mantissa, _mm256_mul_ps(mantissa, _mm256_set1_ps(0.5f)), high);
  exponent = _mm256_sub_epi32(exponent, _mm256_castps_si256(high));  // high is all ones: -(-1)
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 s = _mm256_div_ps(_mm256_sub_ps(mantissa, one), _mm256_add_ps(mantissa, one));
  const __m256 s2 = _mm256_mul_ps(s, s);
  __m256 series = _mm256_set1_ps(2.0f / 9);
  series = _mm256_add_ps(_mm256_set1_ps(2.0f / 7), _mm256_mul_ps(s2, series));
  series = _mm256_add_ps(_mm256_set1_ps(2.0f / 5), _mm256_mul_ps(s2, series));
  series = _mm256_add_ps(_mm256_set1_ps(2.0f / 3), _mm256_mul_ps(s2, series));
  series = _mm256_add_ps(_mm256_set1_ps(2.0f), _mm256_mul_ps(s2, series));
  series = _mm256_mul_ps(s, series);
  return _mm256_add_ps(_mm256_cvtepi32_ps(exponent), _mm256_mul_ps(series, _mm256_set1_ps(std::numbers::log2e_v<float>)));
}

// Eight frames at a time, each with its own pair of tables chosen as PeriodicWave chooses them; the
// read positions are the start plus running sums of the increments, as in readSweep.
void readLadder(const LadderRead& ladder, double& readIndex, const float* frequenciesHz, float* out,
                std::size_t frames) {
  const __m256i mask = _mm256_set1_epi32(static_cast<int>(ladder.size - 1));
  const __m256i oneInt = _mm256_set1_epi32(1);
  const __m256i topRange = _mm256_set1_epi32(static_cast<int>(ladder.ranges - 1));
  const __m256 nyquist = _mm256_set1_ps(ladder.nyquist);
  const __m256 rateScale = _mm256_set1_ps(ladder.rateScale);
  const __m256 inverseRateScale = _mm256_set1_ps(ladder.inverseRateScale);
  const __m256 log2Lowest = _mm256_set1_ps(ladder.log2LowestFundamental);
  const __m256 lastRange = _mm256_set1_ps(static_cast<float>(ladder.ranges - 1));
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256d size = _mm256_set1_pd(ladder.size), inverseSize = _mm256_set1_pd(1.0 / ladder.size);
  const float* tables = ladder.tables;
  double at = readIndex;
  for (std::size_t k = 0; k < frames; k += 8) {
    const bool whole = k + 8 <= frames;
    __m256 f;
    if (whole) {
      f = _mm256_loadu_ps(frequenciesHz + k);
    } else {  // the last four frames: the upper half repeats them and is dropped
      const __m128 last = _mm_loadu_ps(frequenciesHz + k);
      f = _mm256_set_m128(last, last);
    }
    f = _mm256_blendv_ps(f, nyquist, _mm256_cmp_ps(f, f, _CMP_UNORD_Q));
    f = _mm256_min_ps(_mm256_max_ps(f, _mm256_sub_ps(_mm256_setzero_ps(), nyquist)), nyquist);
    const __m256 increments = _mm256_mul_ps(f, rateScale);
    // The tables: pitchRangeOf of each frame's fundamental, then the range below and its weight.
    const __m256 fundamental = _mm256_and_ps(_mm256_mul_ps(inverseRateScale, increments), absMask);
    const __m256 octaves = _mm256_blendv_ps(_mm256_set1_ps(-1.0f), _mm256_sub_ps(fastLog2(fundamental), log2Lowest),
                                            _mm256_cmp_ps(fundamental, _mm256_setzero_ps(), _CMP_GT_OQ));
    __m256 range = _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(octaves, _mm256_set1_ps(kRangesPerOctave)));
    range = _mm256_min_ps(_mm256_max_ps(range, _mm256_setzero_ps()), lastRange);
    const __m256i high = _mm256_cvttps_epi32(range);
    const __m256i low = _mm256_min_epi32(_mm256_add_epi32(high, oneInt), topRange);
    const __m256 weight = _mm256_sub_ps(range, _mm256_cvtepi32_ps(high));
    const __m256i highOffset = _mm256_i32gather_epi32(ladder.rangeOffsets, high, 4);
    const __m256i lowOffset = _mm256_i32gather_epi32(ladder.rangeOffsets, low, 4);
    // The read positions.
    const __m256d lowIncrements = _mm256_cvtps_pd(_mm256_castps256_ps128(increments));
    const __m256d highIncrements = _mm256_cvtps_pd(_mm256_extractf128_ps(increments, 1));
    const __m256d lowSums = runningSums(lowIncrements);
    const __m256d highSums = runningSums(highIncrements);
    const __m256d lowTotal = _mm256_permute4x64_pd(lowSums, 0xff);
    const __m256d start = _mm256_set1_pd(at);
    const __m256d lowPosition =
        wrapPositions(_mm256_add_pd(start, _mm256_sub_pd(lowSums, lowIncrements)), size, inverseSize);
    const __m256d highPosition = wrapPositions(
        _mm256_add_pd(start, _mm256_add_pd(lowTotal, _mm256_sub_pd(highSums, highIncrements))), size, inverseSize);
    const __m256i index = _mm256_set_m128i(_mm256_cvttpd_epi32(highPosition), _mm256_cvttpd_epi32(lowPosition));
    const __m256 position = _mm256_set_m128(_mm256_cvtpd_ps(highPosition), _mm256_cvtpd_ps(lowPosition));
    const __m256 t = _mm256_sub_ps(position, _mm256_cvtepi32_ps(index));
    const __m256i i0 = _mm256_and_si256(index, mask);
    const __m256i i1 = _mm256_and_si256(_mm256_add_epi32(index, oneInt), mask);
    const __m256 h0 = _mm256_i32gather_ps(tables, _mm256_add_epi32(highOffset, i0), 4);
    const __m256 h1 = _mm256_i32gather_ps(tables, _mm256_add_epi32(highOffset, i1), 4);
    const __m256 l0 = _mm256_i32gather_ps(tables, _mm256_add_epi32(lowOffset, i0), 4);
    const __m256 l1 = _mm256_i32gather_ps(tables, _mm256_add_epi32(lowOffset, i1), 4);
    const __m256 h = _mm256_fmadd_ps(t, _mm256_sub_ps(h1, h0), h0);
    const __m256 l = _mm256_fmadd_ps(t, _mm256_sub_ps(l1, l0), l0);
    const __m256 value = _mm256_fmadd_ps(weight, _mm256_sub_ps(l, h), h);
    if (whole) {
      _mm256_storeu_ps(out + k, value);
      at += _mm256_cvtsd_f64(_mm256_permute4x64_pd(_mm256_add_pd(lowTotal, highSums), 0xff));
    } else {
      _mm_storeu_ps(out + k, _mm256_castps256_ps128(value));
      at += _mm256_cvtsd_f64(lowTotal);
    }
  }
  at -= std::floor(at / ladder.size) * ladder.size;
  readIndex = at;
}

constexpr DspKernels kKernels{scale, multiply, sum, approach, approachTimes, biquad, readSteady, addSteady, readSweep,
                             readLadder};

}  // namespace

const DspKernels& kernels() { return kKernels; }

}  // namespace kelvane::audio::avx2

#endif  // defined(__x86_64__)
