#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/dsp/dsp_kernels.h"

namespace kelvane::audio {

// What is wrong with a wave's Fourier coefficients, if anything. A context's createPeriodicWave
// raises it as an error on the control thread; the wave itself only asserts it.
enum class WaveCoefficientsFault { None, LengthsDiffer, TooFew, NotFinite };
WaveCoefficientsFault waveCoefficientsFault(std::span<const float> real, std::span<const float> imag);

// A periodic waveform held as a ladder of band-limited wave tables, one per third of an octave, built
// and read the way browser engines build and read them, so oscillators sound (and measure) the same.
// Immutable once made: share it freely between threads and oscillators.
//
// Phase is in cycles, in [0, 1). Rendering keeps it in double precision; callers carry it from one
// call to the next.
class PeriodicWave {
 public:
  // Fourier coefficients of cos (real) and sin (imag) per partial; index 0, the DC term, is ignored
  // (W3C Web Audio API). Unless disableNormalization, the waveform is scaled so that its full-band
  // table peaks at 1 (a square's fundamental is then 1.080). The sample rate must be supported
  // (isSupportedSampleRate) and the coefficients without fault: the caller checks, a debug build asserts.
  static std::shared_ptr<const PeriodicWave> create(float sampleRate, std::span<const float> real,
                                                    std::span<const float> imag, bool disableNormalization);
  // The standard waves, made once per sample rate and shared.
  static std::shared_ptr<const PeriodicWave> createSine(float sampleRate);
  static std::shared_ptr<const PeriodicWave> createSquare(float sampleRate);
  static std::shared_ptr<const PeriodicWave> createSawtooth(float sampleRate);
  static std::shared_ptr<const PeriodicWave> createTriangle(float sampleRate);

  // The two neighbouring tables for a fundamental and how far to blend from `higher` (more partials)
  // towards `lower` (fewer partials).
  struct Tables {
    const float* lower;
    const float* higher;
    float lowerWeight;
  };
  Tables tablesFor(float fundamentalHz) const;

  // One linearly interpolated sample of `tables` at `phaseCycles`.
  float sampleAt(const Tables& tables, double phaseCycles) const;

  // How far the phase moves in one frame at `frequencyHz` (cycles), exactly as rendering advances it.
  // Useful for a start between two frames: the first frame's phase is (1 - fraction) * increment.
  double phaseIncrement(float frequencyHz) const;

  // Renders `frames` samples at one frequency (a render quantum with no frequency automation).
  // Frequencies beyond +-Nyquist are clamped (NaN counts as Nyquist); a negative one runs the wave
  // backwards. Runs on the render thread: the buffers must not be null (a debug build asserts it).
  // `prepared`, when given, is preparedTable(frequencyHz): one table read instead of two.
  void renderConstant(double& phaseCycles, float frequencyHz, float* out, std::size_t frames,
                      const float* prepared = nullptr) const;
  // The same samples added into `out` (out[k] = out[k] + sample, as summing a block of them would).
  void addConstant(double& phaseCycles, float frequencyHz, float* out, std::size_t frames,
                   const float* prepared = nullptr) const;

  // renderConstant's read at one frequency, worked out once, for callers that keep the frequency
  // over many blocks (an oscillator whose pitch is held): its tables, step and fixed-point scale.
  struct SteadySetup {
    SteadyRead read;
    float increment = 0;  // table samples per frame
    bool linear = false;  // false: too slow a read for the linear form, each frame interpolated alone
  };
  // `prepared` as for renderConstant.
  SteadySetup steadySetup(float frequencyHz, const float* prepared = nullptr) const;
  // renderConstant and addConstant at the frequency `setup` is for, with the same samples and phase.
  void renderSteady(const SteadySetup& setup, double& phaseCycles, float* out, std::size_t frames) const;
  void addSteady(const SteadySetup& setup, double& phaseCycles, float* out, std::size_t frames) const;

  // The two tables for `frequencyHz` mixed into one (tableSize() values), made once per frequency
  // and kept with the wave, for oscillators that keep one frequency; a copy of its first value follows.
  // Of a half-wave wave it keeps only the first half cycle and the value after it (tableSize() / 2 + 1
  // values). Where the frequency reads one table alone it is that table, shared. Call it off the
  // render thread. Gives nullptr once the wave keeps 64 mixes.
  const float* preparedTable(float frequencyHz) const;

  // Renders `frames` samples, frame k at frequenciesHz[k] (frequency automation).
  void renderAutomated(double& phaseCycles, const float* frequenciesHz, float* out, std::size_t frames) const;

  // Whether the wave has odd partials only (its coefficients say so), so that its second half cycle
  // is its first negated: then every table of it is so to the bit, and a steady read needs only the
  // first half (SteadyRead::halfWave). Squares, triangles, sines and cosines are.
  bool halfWave() const { return halfWave_; }

  unsigned tableSize() const { return tableSize_; }
  float sampleRate() const { return sampleRate_; }

 private:
  explicit PeriodicWave(float sampleRate);
  void buildTables(std::span<const float> real, std::span<const float> imag, bool disableNormalization);
  unsigned partialsForRange(unsigned range) const;
  Tables tablesAt(float pitchRange) const {
    const auto higher = static_cast<unsigned>(pitchRange);
    const unsigned lower = higher < numberOfRanges_ - 1 ? higher + 1 : higher;
    return {table(lower), table(higher), pitchRange - static_cast<float>(higher)};
  }
  // Ranges that keep the same partials share one table, so equal pointers mean equal tables.
  const float* table(unsigned range) const { return tables_.data() + rangeOffsets_[range]; }
  float clampFrequency(float frequencyHz) const;
  float interpolate(double readIndex, float increment, const Tables& tables) const;
  template <bool kAdding>
  void readSteadily(const SteadySetup& setup, double& phaseCycles, float* out, std::size_t frames) const;
  template <bool kAdding>
  void readConstant(double& phaseCycles, float frequencyHz, float* out, std::size_t frames,
                    const float* prepared) const;

  float sampleRate_;
  unsigned tableSize_;
  unsigned numberOfRanges_;
  float log2LowestFundamental_;  // the lowest fundamental whose table holds every partial
  float rateScale_;  // table samples per frame per Hz
  double inverseTableSize_;  // exact: the size is a power of two
  // The steady and sweep reads' 32-bit fixed-point phase: its bits below the table index, and the
  // phase units in a table sample (2^phaseFractionBits_, exact).
  unsigned phaseFractionBits_;
  double phaseUnitsPerSample_;
  // numberOfRanges_ tables of tableSize_, most partials first, each followed by a copy of its first sample
  std::vector<float> tables_;
  std::vector<std::int32_t> rangeOffsets_;  // where each range's table starts in tables_
  float singleTableBelowHz_ = 0;  // below this every fundamental reads table 0 alone
  bool halfWave_ = false;
  mutable std::mutex blendMutex_;
  mutable std::map<float, std::unique_ptr<float[]>> prepared_;
};

}  // namespace kelvane::audio
