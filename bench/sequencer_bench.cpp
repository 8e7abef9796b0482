// Real-time factor and peak memory of rendering a minute of a song: the demonstration song at
// 120 bpm, and a dense song with every instrument and the accent on every step at 300 bpm.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "sequencer/offline_render.h"

namespace {

using namespace kelvane::sequencer;

constexpr double kSeconds = 60;

Song denseSong() {
  Song song = defaultSong();
  song.bpm = 300;
  for (auto& [track, row] : song.patterns[0]) row.fill(true);
  return song;
}

// The process's peak resident memory since the last reset, in MiB (Linux).
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakMemoryMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

template <class Render>
void measure(benchmark::State& state, Render render) {
  double peak = 0;
  for (auto _ : state) {
    resetPeakMemory();
    render();
    peak = std::max(peak, peakMemoryMiB());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = peak;
}

void inMemory(benchmark::State& state, const Song& song) {
  measure(state, [&] { benchmark::DoNotOptimize(renderSong(song, kSeconds).get()); });
}

void streamed(benchmark::State& state, const Song& song) {
  measure(state, [&] {
    float last = 0;
    renderSongTo(song, kSeconds, [&](const float* samples, std::size_t frames) { last = samples[frames - 1]; });
    benchmark::DoNotOptimize(last);
  });
}

BENCHMARK_CAPTURE(inMemory, demo_120bpm, demoSong())->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(inMemory, dense_300bpm, denseSong())->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(streamed, demo_120bpm, demoSong())->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(streamed, dense_300bpm, denseSong())->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
