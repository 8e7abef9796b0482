// The noise voices sound as white noise through their recipe's filters and envelope would, whatever
// a note's random point in the noise buffer and wherever its start time falls between two frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "instruments/primitives.h"
#include "instruments/random_source.h"
#include "instruments/voices.h"
#include "band_power.h"
#include "render_probe.h"

namespace kelvane::audio {
namespace {

using testing::BandPowers;
using testing::kBandEdgesHz;
using testing::kBands;
using testing::kRate;
using Node = std::shared_ptr<AudioNode>;

// A voice's noise path as its recipe describes it, at level 1, in two halves: the filters, which
// the noise enters at rest when it starts, and the envelope gains that follow them.
struct NoisePath {
  Node (*filters)(BaseAudioContext& c, const Node& in);  // returns the last filter
  void (*envelope)(BaseAudioContext& c, const Node& in, double t, const Node& out);
};

const NoisePath kBassDrumClick{
    [](BaseAudioContext& c, const Node& in) -> Node {
      return connectChain(in, makeFilter(c, BiquadFilterType::Lowpass, 8000));  // tone 1
    },
    [](BaseAudioContext& c, const Node& in, double t, const Node& out) {
      in->connect(decayGain(c, out, t, 0.25, 0.0007));
    }};

const NoisePath kSnareRattle{
    [](BaseAudioContext& c, const Node& in) -> Node {
      return connectChain(in, makeFilter(c, BiquadFilterType::Highpass, 1800));
    },
    [](BaseAudioContext& c, const Node& in, double t, const Node& out) {
      in->connect(decayGain(c, out, t, 0.25 * 0.5, 0.05));  // snappy 0.5
    }};

const NoisePath kHandClap{
    [](BaseAudioContext& c, const Node& in) -> Node {
      return connectChain(in, makeFilter(c, BiquadFilterType::Bandpass, 1000, 1.2));
    },
    [](BaseAudioContext& c, const Node& in, double t, const Node& out) {
      auto bursts = decayGain(c, out, t, 1.1, 0.003);
      for (const double strike : {t + 0.01, t + 0.02, t + 0.03}) {
        bursts->gain().setValueAtTime(1.1f, strike);
        bursts->gain().setTargetAtTime(0, strike, 0.003);
      }
      auto tail = c.createGain({.gain = 0});
      tail->gain().setValueAtTime(0, t);
      tail->gain().linearRampToValueAtTime(0.2f, t + 0.03);
      tail->gain().setTargetAtTime(0, t + 0.03, 0.04);
      tail->connect(out);
      in->connect(bursts);
      in->connect(tail);
    }};

const NoisePath kMaracas{
    [](BaseAudioContext& c, const Node& in) -> Node {
      return connectChain(in, makeFilter(c, BiquadFilterType::Highpass, 5000),
                          makeFilter(c, BiquadFilterType::Highpass, 5000));
    },
    [](BaseAudioContext& c, const Node& in, double t, const Node& out) {
      in->connect(decayGain(c, out, t, 0.3, 0.008));
    }};

struct NoiseVoice {
  const char* voice;
  VoiceParams params;
  const NoisePath* path;
  std::size_t spacing;  // frames from one note to the next: past the end of everything a note plays, and
                        // more than a window, which starts a frame late when the note does
  std::size_t window;   // frames measured from each note's first frame
  std::size_t seeds;    // contexts, each with its own noise buffer
  std::size_t notesPerStart;  // notes per context at each start position
};

void PrintTo(const NoiseVoice& v, std::ostream* os) { *os << v.voice; }

// Where a note starts: on a frame, half a frame after one, a third of a frame after one.
constexpr std::array<double, 3> kFractions = {0.0, 0.5, 1.0 / 3};

// Notes one `spacing` apart, taking the start positions in turn.
struct NoteTimes {
  static constexpr std::size_t kLead = 128;
  std::size_t spacing;
  std::size_t frame(std::size_t note) const { return kLead + note * spacing; }
  double fraction(std::size_t note) const { return kFractions[note % kFractions.size()]; }
  double time(std::size_t note) const { return (static_cast<double>(frame(note)) + fraction(note)) / kRate; }
  std::size_t firstFrame(std::size_t note) const { return frame(note) + (fraction(note) > 0 ? 1 : 0); }
};

using PerStart = std::array<BandPowers, kFractions.size()>;

// Band powers of the voice itself, through playVoice with the engine's own noise: each context
// renders its notes and hands the window that follows each note's first frame to the meter of
// that note's start position.
PerStart played(const NoiseVoice& v) {
  const NoteTimes at{v.spacing};
  const std::size_t notes = v.notesPerStart * kFractions.size();
  std::vector<testing::BandVariance> meters(kFractions.size(), testing::BandVariance(v.window));
  std::vector<float> window;
  for (std::size_t seed = 1; seed <= v.seeds; ++seed) {
    // One frame more than the notes take: the last window may end a frame after the next whole step.
    auto context = OfflineAudioContext::create(1, at.frame(notes) + 1, static_cast<float>(kRate));
    seedRandom(*context, seed);
    for (std::size_t k = 0; k < notes; ++k) playVoice(*context, context->destination(), v.voice, at.time(k), v.params);
    std::size_t blockFrame = 0, note = 0;
    context->renderTo([&](const float* block, std::size_t n) {
      for (std::size_t i = 0; i < n && note < notes;) {
        const std::size_t from = at.firstFrame(note) + window.size();  // the next frame the window wants
        if (blockFrame + i < from) {
          i = std::min(n, from - blockFrame);
          continue;
        }
        const std::size_t take = std::min(n - i, v.window - window.size());
        window.insert(window.end(), block + i, block + i + take);
        i += take;
        if (window.size() == v.window) meters[note % kFractions.size()].add(window), window.clear(), ++note;
      }
      blockFrame += n;
    });
  }
  PerStart powers;
  for (std::size_t s = 0; s < kFractions.size(); ++s) powers[s] = meters[s].bands();
  return powers;
}

enum class Feed { Impulse, Ones };

// `frames` frames, from frame `from` on, of what `build` makes of a unit impulse at frame 0 or of
// ones from frame 0 on.
std::vector<double> response(Feed feed, std::size_t from, std::size_t frames,
                             const std::function<void(OfflineAudioContext&, const Node&)>& build) {
  auto context = testing::offlineContext(static_cast<double>(from + frames) / kRate);
  auto unit = context->createBuffer(1, 1, static_cast<float>(kRate));
  unit->getChannelData(0)[0] = 1;
  auto source = context->createBufferSource({.buffer = unit, .loop = feed == Feed::Ones});
  source->start(0);
  build(*context, source);
  const auto samples = testing::renderAll(*context);
  return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end()};
}

// Band powers expected from white noise through the recipe's filters (their impulse response) and
// envelope (the gain it applies at each frame of the window), for a note at start position `s`.
BandPowers expected(const NoiseVoice& v, std::size_t s) {
  const NoteTimes at{v.spacing};
  auto impulse = response(Feed::Impulse, 0, v.window, [&](OfflineAudioContext& c, const Node& in) {
    v.path->filters(c, in)->connect(c.destination());
  });
  double largest = 0;
  for (double h : impulse) largest = std::max(largest, std::abs(h));
  while (!impulse.empty() && std::abs(impulse.back()) < 1e-7 * largest) impulse.pop_back();

  const auto envelope = response(Feed::Ones, at.firstFrame(s), v.window, [&](OfflineAudioContext& c, const Node& in) {
    v.path->envelope(c, in, at.time(s), c.destination());
  });
  return testing::whiteNoiseThrough(impulse, envelope);
}

class NoiseVoices : public ::testing::TestWithParam<NoiseVoice> {};

TEST_P(NoiseVoices, HaveTheBandPowersOfWhiteNoiseThroughTheirFiltersAtAnyStartWithinAFrame) {
  const NoiseVoice& v = GetParam();
  const PerStart got = played(v);
  for (std::size_t s = 0; s < kFractions.size(); ++s) {
    const BandPowers want = expected(v, s);
    double total = 0;
    for (double p : want) total += p;
    std::string table;
    bool fits = true;
    for (std::size_t b = 0; b < kBands; ++b) {
      const double share = want[b] / total, db = 10 * std::log10(got[s][b] / want[b]);
      char line[96];
      std::snprintf(line, sizeof line, "\n  %5.0f-%5.0f Hz  share %5.1f %%  played %+6.2f dB", kBandEdgesHz[b],
                    kBandEdgesHz[b + 1], 100 * share, db);
      table += line;
      if (share >= 0.01 && !(std::abs(db) < 0.5)) fits = false;
    }
    EXPECT_TRUE(fits) << v.voice << " starting " << kFractions[s] << " frame after a frame, against white noise:"
                      << table;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RecipesWithNoise, NoiseVoices,
    ::testing::Values(
        // The brightest click. Decay −3 shortens the body to 6 ms so that notes can follow closely;
        // the click does not read decay.
        NoiseVoice{"BD", {.level = 1, .tone = 1, .decay = -3}, &kBassDrumClick, 1152, 1024, 32, 128},
        // A buffer's own colour varies more than one note's: the longer notes take more seeds.
        NoiseVoice{"SD", {.level = 1}, &kSnareRattle, 20480, 8192, 64, 2},
        NoiseVoice{"CP", {.level = 1}, &kHandClap, 20480, 8192, 32, 16},
        NoiseVoice{"MA", {.level = 1}, &kMaracas, 4096, 2048, 8, 64}),
    [](const auto& param) { return std::string(param.param.voice); });

}  // namespace
}  // namespace kelvane::audio
