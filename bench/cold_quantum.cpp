// The engine's own time per render quantum with cold caches, as a live render thread meets them when
// it wakes every few milliseconds on a busy machine: the dense song (every instrument and the accent
// on every step, 300 bpm) rendered on this thread, --evict-bytes written between quanta (0: hot).
// Each quantum's time is the fastest of --runs renders, so a quantum that the machine slowed in one
// run (an interrupt, a neighbour on the core) does not count: what is left is the engine's own work.
// Prints median, 99th and 99.9th percentiles and the worst, for every quantum and split by whether a
// step's notes start in it.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/dense_song.h"
#include "instruments/random_source.h"
#include "sequencer/offline_render.h"
#include "sequencer/step_scheduler.h"

namespace {

using namespace kelvane::sequencer;
using Clock = std::chrono::steady_clock;

// Microseconds each quantum took, with `trash` written between quanta.
std::vector<double> renderQuanta(const Song& song, double seconds, std::vector<char>& trash) {
  std::vector<double> times;
  times.reserve(frameCount(seconds, ~std::size_t{0}) / kelvane::audio::kRenderQuantumFrames + 1);
  auto context = kelvane::audio::OfflineAudioContext::create(1, frameCount(seconds, ~std::size_t{0}), OFFLINE_RATE);
  kelvane::audio::seedRandom(*context, 1);
  StepCursor cursor;
  scheduleSteps(*context, context->destination(), song, cursor, seconds);
  unsigned char round = 0;
  auto began = Clock::now();
  context->renderTo([&](const float*, std::size_t) {
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
    ++round;
    for (std::size_t i = 0; i < trash.size(); i += 64) trash[i] = static_cast<char>(round);
    began = Clock::now();
  });
  return times;
}

void report(const char* what, std::vector<double> times) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  auto at = [&](double p) { return times[static_cast<std::size_t>(p * static_cast<double>(times.size() - 1))]; };
  std::printf("  %-18s %5zu quanta: median %6.1f us, p99 %6.1f us, p99.9 %6.1f us, worst %6.1f us\n", what,
              times.size(), at(0.5), at(0.99), at(0.999), times.back());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The dense song's render quanta with cold caches."};
  std::size_t evictBytes = 64u << 20;
  double seconds = 20;
  unsigned runs = 3;
  app.add_option("--evict-bytes", evictBytes, "bytes written between quanta (default 64 MiB; 0: hot caches)");
  app.add_option("--seconds", seconds, "how much to render (default 20)")->check(CLI::Range(2.0, 600.0));
  app.add_option("--runs", runs, "renders; each quantum's fastest counts (default 3)")->check(CLI::Range(1, 100));
  CLI11_PARSE(app, argc, argv);

  const Song song = kelvane::bench::denseSong();
  std::vector<char> trash(evictBytes);
  std::vector<double> fastest;
  for (unsigned r = 0; r < runs; ++r) {
    const std::vector<double> times = renderQuanta(song, seconds, trash);
    if (fastest.empty()) fastest = times;
    for (std::size_t q = 0; q < times.size(); ++q) fastest[q] = std::min(fastest[q], times[q]);
  }

  // The first second warms up what stays (tables made on first use); a step starts every 2400 frames.
  constexpr std::size_t kFirstCounted = 375, kFramesPerStep = 2400;
  constexpr std::size_t kFrames = kelvane::audio::kRenderQuantumFrames;
  std::vector<double> all, withStep, without;
  for (std::size_t q = kFirstCounted; q < fastest.size(); ++q) {
    const std::size_t first = q * kFrames, last = first + kFrames - 1;
    const bool stepStarts = first % kFramesPerStep == 0 || first / kFramesPerStep != last / kFramesPerStep;
    all.push_back(fastest[q]);
    (stepStarts ? withStep : without).push_back(fastest[q]);
  }
  std::printf("dense song, %g s, %zu bytes written between quanta, each quantum the fastest of %u runs:\n", seconds,
              evictBytes, runs);
  report("every quantum", all);
  report("a step starts", withStep);
  report("no step starts", without);
}
