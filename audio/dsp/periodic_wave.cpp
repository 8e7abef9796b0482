#include "audio/dsp/periodic_wave.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>

#include "audio/dsp/dsp_kernels.h"
#include "audio/dsp/sample_rates.h"
#include "audio/dsp/wave_ladder.h"

namespace kelvane::audio {
namespace {

// Cents between neighbouring tables of the ladder.
constexpr float kCentsPerRange = 1200.0f / kRangesPerOctave;

// Read increments (table samples per frame) below which a linear read is too coarse and a 3- or
// 5-point Lagrange read is used instead, as browser engines do.
constexpr float kLinearReadIncrement = 0.3f;
constexpr float kThreePointReadIncrement = 0.16f;

// Browser engines pick the table length by sample rate: 4096 around 44.1 and 48 kHz.
unsigned tableSizeFor(float sampleRate) {
  if (sampleRate <= 24000.0f) return 2048;
  if (sampleRate <= 88200.0f) return 4096;
  return 16384;
}

// Unscaled inverse DFT of `data` in place (radix 2; the size is a power of two), of which only
// data[0 .. used-1] is read: the rest counts as zero. After the bit reversal the values read sit
// `spread` apart, so the first stages only copy each one over its block: those blocks are filled in
// directly (the same values, but for the sign of zero parts). The butterflies are written out in
// real arithmetic: the same operations as a complex product, without its checks for infinities.
void inverseFft(std::vector<std::complex<double>>& data, const std::vector<std::complex<double>>& twiddles,
                std::size_t used) {
  const std::size_t n = data.size();
  const std::size_t blocks = std::bit_ceil(std::max<std::size_t>(used, 1));
  const std::size_t spread = n / blocks;
  const std::vector<std::complex<double>> given(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(used));
  for (std::size_t m = 0, j = 0; m < blocks; ++m) {
    // j: m with its log2(blocks) bits reversed
    const auto block = data.begin() + static_cast<std::ptrdiff_t>(j * spread);
    std::fill(block, block + static_cast<std::ptrdiff_t>(spread), m < used ? given[m] : std::complex<double>{});
    std::size_t bit = blocks >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
  }
  auto* values = reinterpret_cast<double(*)[2]>(data.data());
  const auto* turns = reinterpret_cast<const double(*)[2]>(twiddles.data());
  for (std::size_t length = 2 * spread; length <= n; length <<= 1) {
    const std::size_t half = length / 2;
    const std::size_t stride = n / length;
    for (std::size_t start = 0; start < n; start += length) {
      double(*even)[2] = values + start;
      double(*odd)[2] = values + start + half;
      for (std::size_t k = 0; k < half; ++k) {
        const double c = turns[k * stride][0], s = turns[k * stride][1];
        const double re = odd[k][0] * c - odd[k][1] * s;
        const double im = odd[k][0] * s + odd[k][1] * c;
        odd[k][0] = even[k][0] - re;
        odd[k][1] = even[k][1] - im;
        even[k][0] += re;
        even[k][1] += im;
      }
    }
  }
}

double phaseInCycles(double phaseCycles) {
  if (phaseCycles >= 0.0 && phaseCycles < 1.0) return phaseCycles;  // as rendering leaves it
  if (!std::isfinite(phaseCycles)) return 0.0;
  return phaseCycles - std::floor(phaseCycles);
}

}  // namespace

PeriodicWave::PeriodicWave(float sampleRate)
    : sampleRate_(sampleRate),
      tableSize_(tableSizeFor(sampleRate)),
      numberOfRanges_(static_cast<unsigned>(0.5f + kRangesPerOctave * std::log2(static_cast<float>(tableSize_)))),
      log2LowestFundamental_(std::log2(0.5f * sampleRate / static_cast<float>(tableSize_ / 2))),
      rateScale_(static_cast<float>(tableSize_) / sampleRate),
      inverseTableSize_(1.0 / tableSize_),
      phaseFractionBits_(static_cast<unsigned>(32 - std::countr_zero(tableSize_))),
      phaseUnitsPerSample_(static_cast<double>(std::uint64_t{1} << phaseFractionBits_)) {}

WaveCoefficientsFault waveCoefficientsFault(std::span<const float> real, std::span<const float> imag) {
  if (real.size() != imag.size()) return WaveCoefficientsFault::LengthsDiffer;
  if (real.size() < 2) return WaveCoefficientsFault::TooFew;
  for (std::size_t k = 0; k < real.size(); ++k)
    if (!std::isfinite(real[k]) || !std::isfinite(imag[k])) return WaveCoefficientsFault::NotFinite;
  return WaveCoefficientsFault::None;
}

std::shared_ptr<const PeriodicWave> PeriodicWave::create(float sampleRate, std::span<const float> real,
                                                         std::span<const float> imag, bool disableNormalization) {
  assert(isSupportedSampleRate(sampleRate));
  assert(waveCoefficientsFault(real, imag) == WaveCoefficientsFault::None);
  std::shared_ptr<PeriodicWave> wave(new PeriodicWave(sampleRate));
  wave->buildTables(real, imag, disableNormalization);
  return wave;
}

namespace {

enum class BasicShape { Sine, Square, Sawtooth, Triangle };

std::shared_ptr<const PeriodicWave> basicWave(float sampleRate, BasicShape shape) {
  assert(isSupportedSampleRate(sampleRate));
  static std::mutex mutex;
  static std::map<std::pair<float, BasicShape>, std::shared_ptr<const PeriodicWave>> cache;
  const std::lock_guard lock(mutex);
  auto& slot = cache[{sampleRate, shape}];
  if (!slot) {
    // As many partials as the full-band table holds (half the table size covers every rate).
    const std::size_t partials = tableSizeFor(sampleRate) / 2;
    std::vector<float> real(partials, 0.0f);
    std::vector<float> imag(partials, 0.0f);
    for (std::size_t n = 1; n < partials; ++n) {
      const float nPi = static_cast<float>(n) * std::numbers::pi_v<float>;
      switch (shape) {
        case BasicShape::Sine:
          imag[n] = n == 1 ? 1.0f : 0.0f;
          break;
        case BasicShape::Square:
          // Odd partials at 4 / (n pi): a square high for the first half cycle.
          imag[n] = (n & 1) ? 4.0f / nPi : 0.0f;
          break;
        case BasicShape::Sawtooth:
          // Every partial at 2 / (n pi), alternating in sign: a rising ramp through 0 at the start.
          imag[n] = ((n & 1) ? 2.0f : -2.0f) / nPi;
          break;
        case BasicShape::Triangle:
          // Odd partials at 8 / (n pi)^2, alternating in sign: rising through 0 at the start.
          imag[n] = (n & 1) ? (((n - 1) / 2) % 2 == 0 ? 8.0f : -8.0f) / (nPi * nPi) : 0.0f;
          break;
      }
    }
    slot = PeriodicWave::create(sampleRate, real, imag, false);
  }
  return slot;
}

}  // namespace

std::shared_ptr<const PeriodicWave> PeriodicWave::createSine(float sampleRate) {
  return basicWave(sampleRate, BasicShape::Sine);
}

std::shared_ptr<const PeriodicWave> PeriodicWave::createSquare(float sampleRate) {
  return basicWave(sampleRate, BasicShape::Square);
}

std::shared_ptr<const PeriodicWave> PeriodicWave::createSawtooth(float sampleRate) {
  return basicWave(sampleRate, BasicShape::Sawtooth);
}

std::shared_ptr<const PeriodicWave> PeriodicWave::createTriangle(float sampleRate) {
  return basicWave(sampleRate, BasicShape::Triangle);
}

unsigned PeriodicWave::partialsForRange(unsigned range) const {
  // Each range culls another third of an octave below Nyquist (single-precision, as browser engines).
  const float centsToCull = static_cast<float>(range) * kCentsPerRange;
  const auto cullingScale = static_cast<float>(std::pow(2.0, static_cast<double>(-centsToCull / 1200.0f)));
  return static_cast<unsigned>(cullingScale * static_cast<float>(tableSize_ / 2));
}

void PeriodicWave::buildTables(std::span<const float> real, std::span<const float> imag, bool disableNormalization) {
  const std::size_t size = tableSize_;
  std::size_t components = std::min(real.size(), size / 2);
  // Trailing zero terms change no table; without them, ranges that keep every given partial share one.
  while (components > 2 && real[components - 1] == 0 && imag[components - 1] == 0) --components;
  // No even partial: the inverse transform's last stage then adds and subtracts the odd partials'
  // half to and from an even half of zeros, so sample k + size/2 is sample k negated, exactly.
  halfWave_ = true;
  for (std::size_t n = 2; n < components; n += 2) halfWave_ = halfWave_ && real[n] == 0 && imag[n] == 0;
  // Each table is followed by a copy of its first sample, for reads of two neighbouring samples at once.
  const std::size_t stride = size + 1;
  tables_.assign(std::size_t{numberOfRanges_} * stride, 0.0f);

  std::vector<std::complex<double>> twiddles(size / 2);
  for (std::size_t k = 0; k < twiddles.size(); ++k) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size);
    twiddles[k] = {std::cos(angle), std::sin(angle)};
  }

  std::vector<std::complex<double>> bins(size);
  double scale = 1.0;
  std::size_t previousLimit = 0;
  rangeOffsets_.assign(numberOfRanges_, 0);
  for (unsigned range = 0; range < numberOfRanges_; ++range) {
    rangeOffsets_[range] = static_cast<std::int32_t>(range * stride);
    float* out = tables_.data() + rangeOffsets_[range];
    // Keep partials 1 .. limit-1: those below this range's cut and those given.
    const std::size_t limit = std::min<std::size_t>(components, std::size_t{partialsForRange(range)} + 1);
    if (range > 0 && limit == previousLimit) {
      rangeOffsets_[range] = rangeOffsets_[range - 1];  // the same partials: share the table
      continue;
    }
    previousLimit = limit;

    // x[k] = sum of a_n cos(2 pi n k / N) + b_n sin(2 pi n k / N) = Re(sum (a_n - i b_n) e^(2 pi i n k / N)).
    bins[0] = {};
    for (std::size_t n = 1; n < limit; ++n) bins[n] = {real[n], -static_cast<double>(imag[n])};
    inverseFft(bins, twiddles, limit);

    if (range == 0 && !disableNormalization) {
      double peak = 0.0;
      for (const auto& value : bins) peak = std::max(peak, std::abs(value.real()));
      if (peak > 0.0) scale = 1.0 / peak;
    }
    for (std::size_t k = 0; k < size; ++k) out[k] = static_cast<float>(bins[k].real() * scale);
    out[size] = out[0];
    assert(!halfWave_ || std::equal(out, out + size / 2, out + size / 2, [](float a, float b) { return a == -b; }));
  }
  // Ranges 0 .. shared-1 read table 0; a fundamental whose pitch range lies below shared-1 reads only it.
  unsigned shared = 1;
  while (shared < numberOfRanges_ && rangeOffsets_[shared] == rangeOffsets_[0]) ++shared;
  const float topRange = static_cast<float>(shared - 1);
  singleTableBelowHz_ =
      shared == numberOfRanges_ ? std::numeric_limits<float>::infinity()
                                : 0.9999f * std::exp2(log2LowestFundamental_ + (topRange - 1.0f) / kRangesPerOctave);
}

const float* PeriodicWave::preparedTable(float frequencyHz) const {
  const float frequency = std::fabs(clampFrequency(frequencyHz));
  const Tables tables = tablesFor(frequency);
  // One table is its own mix (and already followed by the value a read needs after it): every
  // frequency that reads it, a sine's at any pitch, shares it instead of a copy each.
  if (tables.lower == tables.higher) return tables.higher;
  const std::lock_guard lock(blendMutex_);
  auto found = prepared_.find(frequency);
  if (found != prepared_.end()) return found->second.get();
  if (prepared_.size() >= 64) return nullptr;
  auto mixed = [&](unsigned k) {
    return tables.higher[k] + tables.lowerWeight * (tables.lower[k] - tables.higher[k]);
  };
  // A half-wave wave's mix is as exactly antisymmetric as its tables: keep the first half and the
  // value after it.
  const unsigned kept = halfWave_ ? tableSize_ / 2 : tableSize_;
  auto values = std::make_unique<float[]>(kept + 1);
  for (unsigned k = 0; k < kept; ++k) values[k] = mixed(k);
  values[kept] = halfWave_ ? mixed(kept) : values[0];
  return prepared_.emplace(frequency, std::move(values)).first->second.get();
}

PeriodicWave::Tables PeriodicWave::tablesFor(float fundamentalHz) const {
  return tablesAt(pitchRangeOf(fundamentalHz, log2LowestFundamental_, numberOfRanges_));
}

float PeriodicWave::clampFrequency(float frequencyHz) const {
  const float nyquist = 0.5f * sampleRate_;
  if (std::isnan(frequencyHz)) return nyquist;
  return std::clamp(frequencyHz, -nyquist, nyquist);
}

double PeriodicWave::phaseIncrement(float frequencyHz) const {
  return static_cast<double>(clampFrequency(frequencyHz) * rateScale_) / tableSize_;
}

float PeriodicWave::sampleAt(const Tables& tables, double phaseCycles) const {
  const double readIndex = phaseInCycles(phaseCycles) * tableSize_;
  const unsigned mask = tableSize_ - 1;
  const auto index = static_cast<unsigned>(readIndex);
  const unsigned i0 = index & mask;
  const unsigned i1 = (index + 1) & mask;
  const float fraction = static_cast<float>(readIndex) - static_cast<float>(index);
  const float higher = tables.higher[i0] + fraction * (tables.higher[i1] - tables.higher[i0]);
  const float lower = tables.lower[i0] + fraction * (tables.lower[i1] - tables.lower[i0]);
  return higher + tables.lowerWeight * (lower - higher);
}

// One sample at `readIndex` (table samples); the read is linear, or 3- or 5-point Lagrange when the
// wave moves slowly through the table, as browser engines read it.
float PeriodicWave::interpolate(double readIndex, float increment, const Tables& tables) const {
  const unsigned mask = tableSize_ - 1;
  const auto index = static_cast<unsigned>(readIndex);
  double lower = 0.0;
  double higher = 0.0;
  if (increment >= kLinearReadIncrement) {
    const unsigned i0 = index & mask;
    const unsigned i1 = (index + 1) & mask;
    const double t = static_cast<float>(readIndex) - static_cast<float>(index);
    higher = (1 - t) * tables.higher[i0] + t * tables.higher[i1];
    lower = (1 - t) * tables.lower[i0] + t * tables.lower[i1];
  } else if (increment >= kThreePointReadIncrement) {
    const double t = readIndex - index;
    const std::array<double, 3> weights{0.5 * t * (t - 1), 1 - t * t, 0.5 * t * (t + 1)};
    for (unsigned k = 0; k < 3; ++k) {
      const unsigned i = (index + k - 1) & mask;
      lower += weights[k] * tables.lower[i];
      higher += weights[k] * tables.higher[i];
    }
  } else {
    const double t = readIndex - index;
    const double t2 = t * t;
    const std::array<double, 5> weights{t * (t2 - 1) * (t - 2) / 24, -t * (t - 1) * (t2 - 4) / 6,
                                        (t2 - 1) * (t2 - 4) / 4, -t * (t + 1) * (t2 - 4) / 6,
                                        t * (t2 - 1) * (t + 2) / 24};
    for (unsigned k = 0; k < 5; ++k) {
      const unsigned i = (index + k - 2) & mask;
      lower += weights[k] * tables.lower[i];
      higher += weights[k] * tables.higher[i];
    }
  }
  return static_cast<float>((1 - tables.lowerWeight) * higher + tables.lowerWeight * lower);
}

void PeriodicWave::renderConstant(double& phaseCycles, float frequencyHz, float* out, std::size_t frames,
                                  const float* prepared) const {
  readConstant<false>(phaseCycles, frequencyHz, out, frames, prepared);
}

void PeriodicWave::addConstant(double& phaseCycles, float frequencyHz, float* out, std::size_t frames,
                               const float* prepared) const {
  readConstant<true>(phaseCycles, frequencyHz, out, frames, prepared);
}

PeriodicWave::SteadySetup PeriodicWave::steadySetup(float frequencyHz, const float* prepared) const {
  SteadySetup setup;
  const float frequency = clampFrequency(frequencyHz);
  setup.increment = frequency * rateScale_;
  setup.linear = setup.increment >= kLinearReadIncrement;
  // A prepared table already holds the mix of the two tables; it serves the linear read as one
  // table. Otherwise (and for a read too slow for the linear form) choose the tables now.
  if (!setup.linear) prepared = nullptr;
  const Tables tables = prepared ? Tables{} : tablesFor(frequency);
  // The phase in 32-bit fixed point, the increment rounded to its last bit (2^-20 of a table sample
  // at 4096): a quantum's positions stray from the exact ones by less than 1e-4 of a sample.
  setup.read.higher = prepared ? prepared : tables.higher;
  setup.read.lower = prepared ? prepared : tables.lower;
  setup.read.lowerWeight = tables.lowerWeight;
  setup.read.fractionBits = phaseFractionBits_;
  setup.read.step = static_cast<std::uint32_t>(std::llrint(static_cast<double>(setup.increment) * phaseUnitsPerSample_));
  setup.read.halfWave = halfWave_;
  return setup;
}

template <bool kAdding>
void PeriodicWave::readSteadily(const SteadySetup& setup, double& phaseCycles, float* out, std::size_t frames) const {
  assert(frames == 0 || out);
  const double size = tableSize_;
  const double inverseSize = inverseTableSize_;
  if (!setup.linear) {
    // Slower than the linear form reads: each frame interpolated on its own.
    const float increment = setup.increment;
    const Tables tables{setup.read.lower, setup.read.higher, setup.read.lowerWeight};
    double readIndex = phaseInCycles(phaseCycles) * size;
    const float magnitude = std::fabs(increment);
    for (std::size_t k = 0; k < frames; ++k) {
      const float value = interpolate(readIndex, magnitude, tables);
      if constexpr (kAdding) out[k] = out[k] + value;
      else out[k] = value;
      readIndex = wrapReadIndex(readIndex + increment, size, inverseSize);
    }
    phaseCycles = readIndex * inverseSize;
    return;
  }
  const double start = phaseInCycles(phaseCycles) * size;
  // (Below 2^32: the signed conversion gives the same whole number, without the unsigned one's branch.)
  auto phase = static_cast<std::uint32_t>(static_cast<std::int64_t>(start * phaseUnitsPerSample_));
  if constexpr (kAdding) activeKernels().addSteady(setup.read, phase, out, frames);
  else activeKernels().readSteady(setup.read, phase, out, frames);
  // The next block starts from the exact product, not the rounded step.
  const double end = start + static_cast<double>(static_cast<std::int64_t>(frames)) * static_cast<double>(setup.increment);
  phaseCycles = wrapReadIndex(end, size, inverseSize) * inverseSize;
}

void PeriodicWave::renderSteady(const SteadySetup& setup, double& phaseCycles, float* out, std::size_t frames) const {
  readSteadily<false>(setup, phaseCycles, out, frames);
}

void PeriodicWave::addSteady(const SteadySetup& setup, double& phaseCycles, float* out, std::size_t frames) const {
  readSteadily<true>(setup, phaseCycles, out, frames);
}

template <bool kAdding>
void PeriodicWave::readConstant(double& phaseCycles, float frequencyHz, float* out, std::size_t frames,
                                const float* prepared) const {
  readSteadily<kAdding>(steadySetup(frequencyHz, prepared), phaseCycles, out, frames);
}

void PeriodicWave::renderAutomated(double& phaseCycles, const float* frequenciesHz, float* out,
                                   std::size_t frames) const {
  assert(frames == 0 || (frequenciesHz && out));
  const double size = tableSize_;
  const double inverseSize = 1.0 / size;
  const unsigned mask = tableSize_ - 1;
  const float inverseRateScale = 1.0f / rateScale_;
  double readIndex = phaseInCycles(phaseCycles) * size;

  // A sine or cosine sweeping well below Nyquist reads table 0 alone at every frame: no table choice.
  // The kernel checks each frame as it reads; most other waves fail at the first frame, unread.
  if (frames > 0 && frequenciesHz[0] < singleTableBelowHz_) {
    // The phase in the steady read's fixed point; a cycle is 2^32 units, so the phase handed back
    // is exact and the next quantum starts where this one ended.
    const auto unitsPerSample = static_cast<float>(phaseUnitsPerSample_);  // a power of two: exact
    const SweepRead sweep{table(0), phaseFractionBits_, rateScale_ * unitsPerSample, halfWave_, singleTableBelowHz_,
                          kLinearReadIncrement * unitsPerSample};
    constexpr double kUnitsPerCycle = 4294967296.0;  // 2^32
    auto phase = static_cast<std::uint32_t>(static_cast<std::uint64_t>(phaseInCycles(phaseCycles) * kUnitsPerCycle));
    if (activeKernels().readSweep(sweep, phase, frequenciesHz, out, frames)) {
      phaseCycles = static_cast<double>(phase) / kUnitsPerCycle;
      return;
    }
  }

  // Groups of four frames, each frame with its own tables, as browser engines' vector kernels do:
  // by the kernel when every frame reads linearly (all but the slowest sweeps).
  const std::size_t vectorFrames = frames & ~std::size_t{3};
  // (Clamping to Nyquist, or a NaN taken as Nyquist, leaves a read linear: no need to clamp here.)
  const float scale = rateScale_;
  int slow = 0;
  for (std::size_t k = 0; k < vectorFrames; ++k)
    slow += static_cast<int>(std::fabs(frequenciesHz[k]) * scale < kLinearReadIncrement);
  if (slow == 0 && vectorFrames > 0) {
    const LadderRead ladder{tables_.data(), rangeOffsets_.data(), numberOfRanges_, tableSize_, rateScale_,
                            inverseRateScale, log2LowestFundamental_, 0.5f * sampleRate_};
    activeKernels().readLadder(ladder, readIndex, frequenciesHz, out, vectorFrames);
  }
  for (std::size_t k = slow == 0 ? vectorFrames : 0; k < vectorFrames; k += 4) {
    std::array<float, 4> increments;
    std::array<float, 4> ranges;
    std::array<Tables, 4> tables;
    bool allLinear = true;
    for (unsigned m = 0; m < 4; ++m) {
      increments[m] = clampFrequency(frequenciesHz[k + m]) * rateScale_;
      allLinear = allLinear && std::fabs(increments[m]) >= kLinearReadIncrement;
    }
    for (unsigned m = 0; m < 4; ++m) {
      ranges[m] = pitchRangeOf(inverseRateScale * increments[m], log2LowestFundamental_, numberOfRanges_);
    }
    for (unsigned m = 0; m < 4; ++m) tables[m] = tablesAt(ranges[m]);
    if (allLinear) {
      double offset = 0.0;
      for (unsigned m = 0; m < 4; ++m) {
        const double position = wrapReadIndex(readIndex + offset, size, inverseSize);
        offset += increments[m];
        const auto index = static_cast<unsigned>(position);
        const unsigned i0 = index & mask;
        const unsigned i1 = (index + 1) & mask;
        const float t = static_cast<float>(position) - static_cast<float>(index);
        const Tables& table = tables[m];
        const float higher = table.higher[i0] + t * (table.higher[i1] - table.higher[i0]);
        const float lower = table.lower[i0] + t * (table.lower[i1] - table.lower[i0]);
        out[k + m] = higher + table.lowerWeight * (lower - higher);
      }
      readIndex = wrapReadIndex(readIndex + offset, size, inverseSize);
    } else {
      for (unsigned m = 0; m < 4; ++m) {
        out[k + m] = interpolate(readIndex, std::fabs(increments[m]), tables[m]);
        readIndex = wrapReadIndex(readIndex + increments[m], size, inverseSize);
      }
    }
  }
  for (std::size_t k = vectorFrames; k < frames; ++k) {
    const float increment = clampFrequency(frequenciesHz[k]) * rateScale_;
    out[k] = interpolate(readIndex, std::fabs(increment), tablesFor(inverseRateScale * increment));
    readIndex = wrapReadIndex(readIndex + increment, size, inverseSize);
  }
  phaseCycles = readIndex * inverseSize;
}

}  // namespace kelvane::audio
