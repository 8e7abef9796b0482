// Real-time factor and peak memory of rendering a minute of a song: the demonstration song at
// 120 bpm, and a dense song with every instrument and the accent on every step at 300 bpm; on one
// thread (/1) and on one per core (/0). The peak memory of ten minutes of the dense song streamed,
// which must not grow with the length. And the engine's time per awake node per quantum
// (ns_per_awake_node_quantum): 20 s of the dense song built into one context, its notes built and
// rendered on one thread, over the quanta times the mean number of nodes awake in them.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "bench/dense_song.h"
#include "instruments/random_source.h"
#include "sequencer/offline_render.h"
#include "sequencer/step_scheduler.h"

namespace {

using namespace kelvane::sequencer;
using kelvane::bench::denseSong;

constexpr double kSeconds = 60;

// Peak resident memory of one render, in MiB: measured in a child process of its own, so each
// case's figure is its own and not the largest seen so far in this process.
template <class Render>
double peakMemoryMiB(Render render) {
  malloc_trim(0);  // what earlier cases freed would otherwise count as the child's
  const pid_t child = fork();
  if (child == 0) {
    render();
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

template <class Render>
void measure(benchmark::State& state, Render render) {
  for (auto _ : state) render();
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = peakMemoryMiB(render);
}

StreamSettings threads(const benchmark::State& state) {
  return {.threads = static_cast<unsigned>(state.range(0)), .seed = 1};
}

void inMemory(benchmark::State& state, const Song& song) {
  measure(state, [&] { benchmark::DoNotOptimize(renderSong(song, kSeconds, threads(state)).get()); });
}

void streamFor(const Song& song, double seconds, const StreamSettings& settings) {
  float last = 0;
  renderSongTo(song, seconds, [&](const float* samples, std::size_t frames) { last = samples[frames - 1]; }, settings);
  benchmark::DoNotOptimize(last);
}

void streamed(benchmark::State& state, const Song& song) {
  measure(state, [&] { streamFor(song, kSeconds, threads(state)); });
}

// One pass only: its figure is the memory.
void streamedTenMinutes(benchmark::State& state, const Song& song) {
  for (auto _ : state) state.counters["peak_MiB"] = peakMemoryMiB([&] { streamFor(song, 600, threads(state)); });
}

void nodeCost(benchmark::State& state, const Song& song) {
  constexpr double kNodeCostSeconds = 20;
  double seconds = 0, awakeSum = 0, quanta = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto context = kelvane::audio::OfflineAudioContext::create(1, frameCount(kNodeCostSeconds, ~std::size_t{0}), OFFLINE_RATE);
    kelvane::audio::seedRandom(*context, 1);
    StepCursor cursor;
    scheduleSteps(*context, context->destination(), song, cursor, kNodeCostSeconds);
    context->renderTo([&](const float*, std::size_t) {
      awakeSum += static_cast<double>(context->awakeNodeCount());
      quanta += 1;
    });
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["mean_awake_nodes"] = awakeSum / quanta;
  state.counters["ns_per_awake_node_quantum"] = seconds * 1e9 / awakeSum;
}

BENCHMARK_CAPTURE(inMemory, demo_120bpm, demoSong())->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(inMemory, dense_300bpm, denseSong())->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(streamed, demo_120bpm, demoSong())->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(streamed, dense_300bpm, denseSong())->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(streamedTenMinutes, dense_300bpm, denseSong())->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(nodeCost, dense_300bpm, denseSong())->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
