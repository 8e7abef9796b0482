// The cost of a choked open hat over a long render: the demonstration song (an open hat on step
// 15, cut by the closed hat on the next step 1) against the same song without its open hat, 2000 s
// each, streamed to nowhere. Prints both times, their ratio and the resident memory after each; a
// choked hat should add little (1.5× at most), and nothing that grows with the length.
//
//   build/release/bench/choke_bench              # 2000 s
//   build/release/bench/choke_bench --seconds 300
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>

#include "instruments/random_source.h"
#include "resident_memory.h"
#include "sequencer/offline_render.h"

namespace {

using namespace kelvane::sequencer;

struct Figures {
  double seconds = 0;
  double residentMiB = 0;
};

Figures renderFor(const Song& song, double length) {
  const auto start = std::chrono::steady_clock::now();
  float last = 0;
  renderSongTo(song, length, [&](const float* samples, std::size_t frames) { last += samples[frames - 1]; }, {.seed = 1});
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "%s", last == 12345.0f ? " " : "");  // keeps the render from being optimised away
  return {took, kelvane::bench::residentMiB()};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Cost of a choked open hat over a long render");
  double length = 2000;
  app.add_option("--seconds", length, "length of each render")->check(CLI::Range(1.0, MAX_STREAM_SECONDS));
  CLI11_PARSE(app, argc, argv);

  const Song withHat = demoSong();
  Song withoutHat = withHat;
  for (Pattern& pattern : withoutHat.patterns) pattern["OH"].fill(false);

  renderFor(withHat, 10);  // warm-up: wave tables and the allocator
  const Figures choked = renderFor(withHat, length);
  const Figures plain = renderFor(withoutHat, length);
  std::printf("%.0f s of the demonstration song, streamed:\n", length);
  std::printf("  with the choked open hat:  %7.2f s (%.0fx real time), resident %.1f MiB\n", choked.seconds,
              length / choked.seconds, choked.residentMiB);
  std::printf("  without the open hat:      %7.2f s (%.0fx real time), resident %.1f MiB\n", plain.seconds,
              length / plain.seconds, plain.residentMiB);
  std::printf("  ratio: %.2f (goal: 1.5 at most)\n", choked.seconds / plain.seconds);
  return 0;
}
