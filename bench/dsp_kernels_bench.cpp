// Cost of one 128-frame render quantum of each DSP kernel. Run with
// --benchmark_repetitions=9 --benchmark_report_aggregates_only=true and read the medians.
#include <array>
#include <cmath>
#include <cstddef>

#include <benchmark/benchmark.h>

#include "audio/dsp/dynamics_compressor_kernel.h"
#include "audio/dsp/periodic_wave.h"

namespace {

using kelvane::audio::PeriodicWave;

constexpr std::size_t kQuantum = 128;
constexpr float kRate = 48000.0f;

void SquareConstantFrequency(benchmark::State& state) {
  const auto wave = PeriodicWave::createSquare(kRate);
  std::array<float, kQuantum> out{};
  double phase = 0;
  for (auto _ : state) {
    wave->renderConstant(phase, 540.0f, out.data(), kQuantum);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(SquareConstantFrequency);

void SquarePerFrameFrequency(benchmark::State& state) {
  const auto wave = PeriodicWave::createSquare(kRate);
  std::array<float, kQuantum> frequencies{};
  for (std::size_t k = 0; k < kQuantum; ++k) {
    frequencies[k] = 52.0f + 52.0f * std::exp(-static_cast<float>(k) / 288.0f);  // a bass-drum-like sweep
  }
  std::array<float, kQuantum> out{};
  double phase = 0;
  for (auto _ : state) {
    wave->renderAutomated(phase, frequencies.data(), out.data(), kQuantum);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(SquarePerFrameFrequency);

// The output chain's compressor per quantum on a sine of amplitude state.range(0) / 10: 30 keeps it
// compressing, 5 stays below the threshold (the usual case for a mix).
void CompressorPerQuantum(benchmark::State& state) {
  kelvane::audio::DynamicsCompressorKernel kernel(kRate);
  const kelvane::audio::CompressorSettings settings{-1.0f, 0.0f, 20.0f, 0.001f, 0.05f};
  const float amplitude = static_cast<float>(state.range(0)) / 10.0f;
  std::array<float, kQuantum> input{};
  for (std::size_t k = 0; k < kQuantum; ++k) input[k] = amplitude * std::sin(0.0576f * static_cast<float>(k));
  std::array<float, kQuantum> out{};
  for (auto _ : state) {
    kernel.process(input.data(), out.data(), kQuantum, settings);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(CompressorPerQuantum)->Arg(30)->Arg(5);

}  // namespace

BENCHMARK_MAIN();
