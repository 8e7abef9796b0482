// The closed hi-hat cuts the open hi-hat built last in its context. The closed hats here play into
// a muted gain, so the output is the open hat alone and shows exactly what the choke did to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/webaudio/errors.h"
#include "instruments/random_source.h"
#include "instruments/voices.h"
#include "render_probe.h"

namespace kelvane::audio {
namespace {

using testing::kRate;

struct Note {
  const char* voice;
  double time;
  bool heard = true;  // into the output, or into the muted gain
  double level = 1;
};

std::vector<float> play(const std::vector<Note>& notes) {
  return testing::renderOffline(
      1.0,
      [&](OfflineAudioContext& ctx) {
        std::shared_ptr<AudioNode> muted = ctx.createGain({.gain = 0});
        muted->connect(ctx.destination());
        for (const Note& n : notes)
          playVoice(ctx, n.heard ? ctx.destination() : muted, n.voice, n.time, {.level = n.level});
      },
      11);
}

TEST(HiHatChoke, FromTheClosedHatOnTheOpenHatFallsWithTimeConstantFiveMilliseconds) {
  const auto open = play({{"OH", 0.1}});
  const auto choked = play({{"OH", 0.1}, {"CH", 0.2, false}});
  const auto chokeFrame = static_cast<std::size_t>(0.2 * kRate);
  for (std::size_t n = 0; n < chokeFrame; ++n) ASSERT_EQ(choked[n], open[n]) << "frame " << n;
  // The open hat's gain is the last node of its chain, so the ratio of the two renders is the
  // ratio of the two envelopes: e^(−x/0.005) against the open hat's own e^(−x/0.07).
  for (const double x : {0.001, 0.005, 0.01, 0.02}) {
    const auto n = chokeFrame + static_cast<std::size_t>(x * kRate);
    if (std::abs(open[n]) < 1e-4) continue;
    EXPECT_NEAR(choked[n] / open[n], std::exp(-x / 0.005 + x / 0.07), 1e-3) << "x = " << x;
  }
  EXPECT_LT(testing::peak(choked, 0.26), 1e-5);
  EXPECT_GT(testing::peak(open, 0.26), 1e-2);
}

TEST(HiHatChoke, Cases) {
  struct Case {
    std::string name;
    std::vector<Note> notes;
    std::vector<Note> sameAs;  // the output must equal this render's
  };
  const std::vector<Case> cases = {
      // On one step the open hat is built first; the closed hat cancels its whole envelope.
      {"same time", {{"OH", 0.1}, {"CH", 0.1, false}}, {}},
      // Only the latest open hat is cut; the first rings out in full.
      {"two open hats", {{"OH", 0.1}, {"OH", 0.15, false}, {"CH", 0.2, false}}, {{"OH", 0.1}, {"OH", 0.15, false}}},
      // In list order, a closed hat cuts an open hat built before it even if it starts later.
      {"later open hat", {{"OH", 0.3}, {"CH", 0.1, false}}, {}},
      // A silent closed hat builds nothing and chokes nothing.
      {"closed hat at level 0", {{"OH", 0.1}, {"CH", 0.2, false, 0}}, {{"OH", 0.1}}},
      // A closed hat with no open hat before it sounds alone.
      {"no open hat", {{"CH", 0.1}, {"OH", 0.3, false}}, {{"CH", 0.1}}},
  };
  for (const Case& c : cases) {
    const auto got = play(c.notes);
    const auto want = c.sameAs.empty() ? std::vector<float>(got.size(), 0.0f) : play(c.sameAs);
    if (!c.sameAs.empty()) {
      EXPECT_GT(testing::peak(want), 1e-2) << c.name;
    }
    for (std::size_t n = 0; n < got.size(); ++n) ASSERT_EQ(got[n], want[n]) << c.name << ", frame " << n;
  }
}

TEST(HiHatChoke, AClosedHatWhoseLevelIsNotANumberChokesBeforeItFails) {
  std::vector<float> samples = testing::renderOffline(
      1.0,
      [&](OfflineAudioContext& ctx) {
        playVoice(ctx, ctx.destination(), "OH", 0.1, {.level = 1});
        EXPECT_THROW(playVoice(ctx, ctx.destination(), "CH", 0.1, VoiceParams{}), TypeError);
      },
      11);
  EXPECT_EQ(testing::peak(samples), 0);
}

// An open hat cut off while it sounds: once its gain has come to exactly 0 with nothing ahead, the
// notes that fed only that gain stop costing anything, and the output is what it would have been.
TEST(HiHatChoke, AChokedOpenHatStopsCostingOnceItsGainIsZeroForGood) {
  struct Run {
    std::vector<float> samples;
    std::size_t awakeAfterChoke = 0;  // the most nodes processed from 0.5 s on
  };
  auto run = [](bool keepOpenHat) {
    auto context = testing::offlineContext(1.5);
    seedRandom(*context, 11);
    playVoice(*context, context->destination(), "OH", 0.1, {.level = 1, .decay = 1});  // rings until 1.22 s
    playVoice(*context, context->destination(), "CH", 0.2, {.level = 1});
    // What the next open hat does to the entry: the choked one is let go (or kept, for the reference).
    std::shared_ptr<GainNode> kept = keepOpenHat ? openHatGains(*context) : nullptr;
    openHatGains(*context).reset();
    Run result;
    std::size_t frame = 0;
    context->renderTo([&](const float* block, std::size_t frames) {
      result.samples.insert(result.samples.end(), block, block + frames);
      if ((frame += frames) >= static_cast<std::size_t>(0.5 * kRate))
        result.awakeAfterChoke = std::max(result.awakeAfterChoke, context->awakeNodeCount());
    });
    return result;
  };
  const Run let = run(false), kept = run(true);
  EXPECT_EQ(let.awakeAfterChoke, 1u) << "only the destination is left to process";
  EXPECT_GT(kept.awakeAfterChoke, 1u) << "a gain the control side still holds may sound again";
  ASSERT_EQ(let.samples.size(), kept.samples.size());
  for (std::size_t n = 0; n < let.samples.size(); ++n) ASSERT_EQ(let.samples[n], kept.samples[n]) << "frame " << n;
  EXPECT_GT(testing::peak(let.samples, 0.1, 0.2), 0.1f);
}

TEST(HiHatChoke, EachContextHasItsOwnOpenHat) {
  auto first = testing::offlineContext(0.5);
  auto second = testing::offlineContext(0.5);
  playVoice(*first, first->destination(), "OH", 0, {.level = 1});
  EXPECT_TRUE(openHatGains(*first));
  EXPECT_FALSE(openHatGains(*second));
  playVoice(*second, second->destination(), "CH", 0, {.level = 1});  // nothing to choke here
  EXPECT_GT(testing::peak(testing::renderAll(*first)), 1e-2);
}

}  // namespace
}  // namespace kelvane::audio
