// Cost of one 128-frame render quantum of each DSP kernel, on each SIMD path this processor runs
// (portable and avx2 side by side). Run with --benchmark_repetitions=9
// --benchmark_report_aggregates_only=true and read the medians.
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>

#include <benchmark/benchmark.h>

#include "audio/dsp/biquad_coefficients.h"
#include "audio/dsp/dsp_kernels.h"
#include "audio/dsp/dynamics_compressor_kernel.h"
#include "audio/dsp/periodic_wave.h"
#include "audio/dsp/simd_path.h"

namespace {

using namespace kelvane::audio;

constexpr std::size_t kQuantum = 128;
constexpr float kRate = 48000.0f;

// Repeatable noise from a 32-bit linear congruential generator that relies on unsigned
// wrap-around. The upper 24 bits, which a float holds exactly, are scaled to -1 up to just below
// 1: the first x is 1015568748, x >> 8 is 3967065, and the sample is about -0.527.
std::array<float, kQuantum> noise() {
  std::array<float, kQuantum> samples{};
  std::uint32_t x = 1;
  for (float& s : samples) {
    x = x * 1664525u + 1013904223u;
    s = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
  }
  return samples;
}

// A bass-drum-like sweep from 104 Hz down towards 52 Hz.
std::array<float, kQuantum> sweep() {
  std::array<float, kQuantum> frequencies{};
  // 288 frames are a time constant of 6 ms at 48 kHz. The quantum starts at 104 Hz and has come
  // down to about 85.5 Hz at its last frame.
  for (std::size_t k = 0; k < kQuantum; ++k) frequencies[k] = 52.0f + 52.0f * std::exp(-static_cast<float>(k) / 288.0f);
  return frequencies;
}

// Times the body alone: what a benchmark sets up before calling this is not counted. ClobberMemory
// makes the compiler assume that memory is read after each pass, so it cannot drop the writes to
// an output buffer that nothing here looks at.
template <class Body>
void loop(benchmark::State& state, Body body) {
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
}

void Gain(benchmark::State& state, SimdPath path) {
  const DspKernels& k = kernelsFor(path);
  const auto in = noise();
  std::array<float, kQuantum> out{};
  loop(state, [&] { k.scale(in.data(), 0.7f, out.data(), kQuantum); });
}

void GainAutomated(benchmark::State& state, SimdPath path) {
  const DspKernels& k = kernelsFor(path);
  const auto in = noise();
  std::array<float, kQuantum> gains{}, out{};
  // A falling ramp, from 1 at the first frame to 1/128 at the last, so that every frame has its
  // own gain.
  for (std::size_t i = 0; i < kQuantum; ++i) gains[i] = 1.0f - static_cast<float>(i) / kQuantum;
  loop(state, [&] { k.multiply(in.data(), gains.data(), out.data(), kQuantum); });
}

void TargetApproach(benchmark::State& state, SimdPath path) {
  const DspKernels& k = kernelsFor(path);
  std::array<float, kQuantum> out{};
  // The factor per frame for a time constant of 0.07 s, which is 3360 frames.
  const double decay = std::exp(-1.0 / (48000.0 * 0.07));
  double distance = 0.5;
  loop(state, [&] {
    distance = k.approach(0.0, distance, decay, out.data(), kQuantum);
    // The distance carries over from one pass to the next, as in a long decay. Starting again at
    // 0.5 keeps a long run from sinking into subnormal numbers and then zero, whose cost can
    // differ from that of ordinary values.
    if (distance < 1e-6) distance = 0.5;
  });
}

// An envelope's decay multiplying its input as it goes, against TargetApproach plus Gain.
void TargetApproachTimesInput(benchmark::State& state, SimdPath path) {
  const DspKernels& k = kernelsFor(path);
  const auto in = noise();
  std::array<float, kQuantum> out{};
  const double decay = std::exp(-1.0 / (48000.0 * 0.07));
  double distance = 0.5;
  loop(state, [&] {
    distance = k.approachTimes(in.data(), 0.0, distance, decay, out.data(), kQuantum);
    // The same restart as in TargetApproach, so that the two can be compared.
    if (distance < 1e-6) distance = 0.5;
  });
}

// The hi-hats' and the cymbal's bandpass at 10 kHz, Q 1, on noise.
void BiquadConstant(benchmark::State& state, SimdPath path) {
  const DspKernels& k = kernelsFor(path);
  const auto in = noise();
  const BiquadFilter c = biquadFilterFor(biquadCoefficients(BiquadFilterType::Bandpass, 10000, 1, kRate));
  // Kept outside the loop, so the filter runs on from pass to pass instead of starting from rest.
  // The coefficients are worked out beforehand too and are not timed.
  BiquadState filterState;
  std::array<float, kQuantum> out{};
  loop(state, [&] { k.biquad(c, filterState, in.data(), out.data(), kQuantum); });
}

// The rim shot's highpass at 300 Hz, Q 1/sqrt(2), on noise: a low filter, kept in double precision.
void BiquadConstantLow(benchmark::State& state, SimdPath path) {
  const DspKernels& k = kernelsFor(path);
  const auto in = noise();
  const BiquadFilter c = biquadFilterFor(biquadCoefficients(BiquadFilterType::Highpass, 300, std::sqrt(0.5), kRate));
  BiquadState filterState;
  std::array<float, kQuantum> out{};
  loop(state, [&] { k.biquad(c, filterState, in.data(), out.data(), kQuantum); });
}

// A square at 540 Hz through the kernel, from its prepared table and from its two tables; and at
// 30 Hz, where it reads one.
enum class Read { Prepared, OneTable, TwoTables };
// Fills in by hand what the kernel needs for a steady tone, so that the kernel is timed without
// the table choice around it. The wave and its tables are made before the loop.
void TableRead(benchmark::State& state, SimdPath path, Read read) {
  const DspKernels& k = kernelsFor(path);
  const auto wave = PeriodicWave::createSquare(kRate);
  const float frequency = read == Read::OneTable ? 30.0f : 540.0f;
  const PeriodicWave::Tables tables = wave->tablesFor(frequency);
  const float* prepared = wave->preparedTable(frequency);
  SteadyRead steady;
  steady.higher = read == Read::Prepared ? prepared : tables.higher;
  // Prepared and OneTable give the same table as higher and lower; just TwoTables passes the pair
  // that tablesFor chose.
  steady.lower = read == Read::Prepared ? prepared : read == Read::OneTable ? tables.higher : tables.lower;
  steady.lowerWeight = tables.lowerWeight;
  // The 32-bit phase spans one cycle: its top bits index the table and the rest are the fraction
  // between entries. A table of 4096 entries would take 12 bits and leave 20. Counting trailing
  // zeros gives the logarithm only for a power of two, so the table size must be one.
  steady.fractionBits = 32 - static_cast<unsigned>(std::countr_zero(wave->tableSize()));
  // One cycle is 2^32, so 540 Hz at 48 kHz is 0.01125 × 2^32, rounded to 48318382 per frame.
  // Unsigned overflow then wraps the phase at the end of a cycle.
  steady.step = static_cast<std::uint32_t>(std::llrint(wave->phaseIncrement(frequency) * std::ldexp(1.0, 32)));
  steady.halfWave = wave->halfWave();  // as PeriodicWave reads it
  std::uint32_t phase = 0;
  std::array<float, kQuantum> out{};
  loop(state, [&] { k.readSteady(steady, phase, out.data(), kQuantum); });
}

void SineSweepRead(benchmark::State& state, SimdPath path) {
  const DspKernels& k = kernelsFor(path);
  const auto wave = PeriodicWave::createSine(kRate);
  const unsigned fractionBits = 32 - static_cast<unsigned>(std::countr_zero(wave->tableSize()));
  // The third value turns Hz into phase per frame. The table size cancels out against
  // fractionBits, which leaves 2^32 / 48000, about 89478.5 per Hz.
  const SweepRead read{wave->tablesFor(52).higher, fractionBits,
                       std::ldexp(static_cast<float>(wave->tableSize()) / kRate, static_cast<int>(fractionBits)),
                       wave->halfWave(), std::numeric_limits<float>::infinity(),
                       std::ldexp(0.3f, static_cast<int>(fractionBits))};  // as PeriodicWave reads it
  const auto frequencies = sweep();
  std::array<float, kQuantum> out{};
  std::uint32_t phase = 0;
  loop(state, [&] { k.readSweep(read, phase, frequencies.data(), out.data(), kQuantum); });
}

// Whole oscillator quanta through PeriodicWave (the table choice around the kernels).
void SquareConstantFrequency(benchmark::State& state, SimdPath path) {
  // PeriodicWave's render calls take no path, so it has to be selected here before the wave is
  // made and used. The other benchmarks of whole oscillator quanta do the same.
  useSimdPath(path);
  const auto wave = PeriodicWave::createSquare(kRate);
  std::array<float, kQuantum> out{};
  double phase = 0;
  loop(state, [&] { wave->renderConstant(phase, 540.0f, out.data(), kQuantum); });
}

void SquarePreparedConstantFrequency(benchmark::State& state, SimdPath path) {
  useSimdPath(path);
  const auto wave = PeriodicWave::createSquare(kRate);
  // Fetched before the loop, so the timing covers reading the prepared table but not getting it.
  // Compare with SquareConstantFrequency, which passes none.
  const float* prepared = wave->preparedTable(540.0f);
  std::array<float, kQuantum> out{};
  double phase = 0;
  loop(state, [&] { wave->renderConstant(phase, 540.0f, out.data(), kQuantum, prepared); });
}

void SquarePerFrameFrequency(benchmark::State& state, SimdPath path) {
  useSimdPath(path);
  const auto wave = PeriodicWave::createSquare(kRate);
  const auto frequencies = sweep();
  std::array<float, kQuantum> out{};
  double phase = 0;
  // The same frequencies come round in every pass, so the pitch jumps from about 85.5 back to 104
  // Hz at each quantum's start, while the phase variable is kept.
  loop(state, [&] { wave->renderAutomated(phase, frequencies.data(), out.data(), kQuantum); });
}

void SinePerFrameFrequency(benchmark::State& state, SimdPath path) {
  useSimdPath(path);
  const auto wave = PeriodicWave::createSine(kRate);
  const auto frequencies = sweep();
  std::array<float, kQuantum> out{};
  double phase = 0;
  loop(state, [&] { wave->renderAutomated(phase, frequencies.data(), out.data(), kQuantum); });
}

// The output chain's compressor per quantum on a sine of amplitude state.range(0) / 10: 30 keeps it
// compressing, 5 stays below the threshold (the usual case for a mix). It has one form only.
void CompressorPerQuantum(benchmark::State& state) {
  // One kernel serves the whole run, so its state can settle and the figure is for steady work,
  // not for the first quantum after a start.
  DynamicsCompressorKernel kernel(kRate);
  const CompressorSettings settings{-1.0f, 0.0f, 20.0f, 0.001f, 0.05f};
  const float amplitude = static_cast<float>(state.range(0)) / 10.0f;
  std::array<float, kQuantum> input{};
  // 0.0576 radians a frame is about 440 Hz. Amplitude 3 is about +9.5 dB and 0.5 about -6 dB, on
  // either side of the -1 dB threshold.
  for (std::size_t k = 0; k < kQuantum; ++k) input[k] = amplitude * std::sin(0.0576f * static_cast<float>(k));
  std::array<float, kQuantum> out{};
  loop(state, [&] { kernel.process(input.data(), out.data(), kQuantum, settings); });
}
BENCHMARK(CompressorPerQuantum)->Arg(30)->Arg(5);

// Registers each case once per path the processor can run, under names such as Gain/avx2. A new
// kernel benchmark needs a line in this table; one with further parameters is wrapped in a lambda
// that fixes them, as TableRead is.
void registerPerPath() {
  using Case = std::function<void(benchmark::State&, SimdPath)>;
  const std::pair<const char*, Case> cases[] = {
      {"Gain", Gain},
      {"GainAutomated", GainAutomated},
      {"TargetApproach", TargetApproach},
      {"TargetApproachTimesInput", TargetApproachTimesInput},
      {"BiquadConstant", BiquadConstant},
      {"BiquadConstantLow", BiquadConstantLow},
      {"TableReadPrepared", [](benchmark::State& s, SimdPath p) { TableRead(s, p, Read::Prepared); }},
      {"TableReadOneTable", [](benchmark::State& s, SimdPath p) { TableRead(s, p, Read::OneTable); }},
      {"TableReadTwoTables", [](benchmark::State& s, SimdPath p) { TableRead(s, p, Read::TwoTables); }},
      {"SineSweepRead", SineSweepRead},
      {"SquareConstantFrequency", SquareConstantFrequency},
      {"SquarePreparedConstantFrequency", SquarePreparedConstantFrequency},
      {"SquarePerFrameFrequency", SquarePerFrameFrequency},
      {"SinePerFrameFrequency", SinePerFrameFrequency},
  };
  for (const auto& [name, body] : cases) {
    for (const SimdPath path : availableSimdPaths()) {
      // The lambda copies body and path because it is called from main's RunSpecifiedBenchmarks,
      // after this function has returned and the table is gone.
      benchmark::RegisterBenchmark((std::string(name) + "/" + std::string(toString(path))).c_str(),
                                   [body, path](benchmark::State& s) { body(s, path); });
    }
  }
}

}  // namespace

// Registration comes before the run, or the cases per path would not be found. Initialize takes
// the flags it knows out of argv, and whatever is left over ends the program with 1.
int main(int argc, char** argv) {
  registerPerPath();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
