// Instrument voices, checked through the graph they build and the sound it makes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "audio/webaudio/errors.h"
#include "instruments/random_source.h"
#include "instruments/voices.h"
#include "render_probe.h"

namespace kelvane::audio {
namespace {

using testing::kRate;

VoiceParams knobs(double tone = 0.5, double decay = 0.5, double tuning = 0.5, double snappy = 0.5) {
  return {.level = 1, .tone = tone, .decay = decay, .snappy = snappy, .tuning = tuning};
}

struct VoiceShape {
  const char* voice;
  VoiceParams params;
  std::size_t nodes;  // nodes one note builds
  double sounds;      // seconds from the start to the stop of its last source, or to where its last
                      // envelope has come within e^-10 of 0 and holds 0, if that comes first
};

// Where a decay from `peak` with time constant `tau` falls below e^-10 (the quantum after that holds 0).
double envelopeEnds(double start, double peak, double tau) { return start + tau * std::log(peak / std::exp(-10.0)); }

class VoiceShapes : public ::testing::TestWithParam<VoiceShape> {};

TEST_P(VoiceShapes, BuildTheirNodesSoundUntilTheirStopAndAreReleased) {
  const VoiceShape& v = GetParam();
  const double t = 0.1;
  auto context = testing::offlineContext(t + v.sounds + 0.1);
  playVoice(*context, context->destination(), v.voice, t, v.params);
  EXPECT_EQ(context->renderNodeCount() - 1, v.nodes);

  const auto samples = testing::renderAll(*context);
  EXPECT_EQ(testing::peak(samples, 0, t), 0) << "silent before its start";
  EXPECT_GT(testing::peak(samples, t, t + 0.002), 0) << "sounds from its start";
  const double end = testing::lastAudible(samples);
  EXPECT_GT(end, t + v.sounds - 0.002);
  EXPECT_LT(end, t + v.sounds + 0.015) << "only a filter's ring-down may follow the stop";
  // Everything is released once it can no longer sound; only the open hat's gain stays referenced.
  EXPECT_EQ(context->renderNodeCount() - 1, std::string(v.voice) == "OH" ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    AllVoices, VoiceShapes,
    ::testing::Values(VoiceShape{"BD", knobs(), 5, 0.8}, VoiceShape{"BD", knobs(0.5, 1), 5, 1.6},
                      VoiceShape{"BD", knobs(0.5, 0), 5, 0.4}, VoiceShape{"SD", knobs(), 7, 0.4},
                      VoiceShape{"LT", knobs(), 2, 0.64}, VoiceShape{"MT", knobs(), 2, 0.56},
                      VoiceShape{"HT", knobs(), 2, 0.48}, VoiceShape{"LC", knobs(), 2, 0.28},
                      VoiceShape{"MC", knobs(), 2, 0.28}, VoiceShape{"HC", knobs(), 2, 0.28},
                      VoiceShape{"RS", knobs(), 5, 0.05}, VoiceShape{"CL", knobs(), 2, 0.12},
                      // The clap's tail (0.2 at 0.03 s, tau 0.04) and the maracas' envelope (0.3, tau
                      // 0.008) end before their noise stops.
                      VoiceShape{"CP", knobs(), 4, envelopeEnds(0.03, 0.2, 0.04)},
                      VoiceShape{"MA", knobs(), 4, envelopeEnds(0, 0.3, 0.008)},
                      VoiceShape{"CB", knobs(), 5, 0.6}, VoiceShape{"CY", knobs(), 12, 8 * 0.11 * std::sqrt(3.5)},
                      VoiceShape{"CY", knobs(0.5, 1), 12, 3.08}, VoiceShape{"OH", knobs(), 10, 0.56},
                      VoiceShape{"OH", knobs(0.5, 1), 10, 1.12}, VoiceShape{"CH", knobs(), 10, 0.096}),
    [](const auto& param) { return std::string(param.param.voice) + "_" + std::to_string(param.index); });

// A decaying sine or cosine partial whose pitch may start `sweep` times higher and fall back
// with time constant `sweepTau`, as the engine integrates it: phase grows by f(n) / rate per frame.
struct Partial {
  double hz, sweep, sweepTau, peak, tau;
  bool cosine = false;
};

std::vector<double> model(const std::vector<Partial>& partials, std::size_t frames) {
  std::vector<double> out(frames, 0.0);
  for (const Partial& p : partials) {
    double phase = 0;
    const auto last = static_cast<std::size_t>(std::round(8 * p.tau * kRate));
    for (std::size_t n = 0; n < std::min(frames, last); ++n) {
      const double t = static_cast<double>(n) / kRate;
      const double wave = p.cosine ? std::cos(2 * std::numbers::pi * phase) : std::sin(2 * std::numbers::pi * phase);
      out[n] += wave * p.peak * std::exp(-t / p.tau);
      phase += (p.hz + p.hz * (p.sweep - 1) * (p.sweepTau > 0 ? std::exp(-t / p.sweepTau) : 0)) / kRate;
    }
  }
  return out;
}

struct ToneCase {
  const char* voice;
  VoiceParams params;
  std::vector<Partial> partials;
  double compareFrom = 0;  // seconds; earlier samples hold a noise click
};

class ToneRecipes : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneRecipes, MatchTheirPitchesPeaksAndDecaysSampleBySample) {
  const ToneCase& c = GetParam();
  const auto samples = testing::renderOffline(
      1.0, [&](OfflineAudioContext& ctx) { playVoice(ctx, ctx.destination(), c.voice, 0, c.params); });
  const auto expected = model(c.partials, samples.size());
  double worst = 0;
  std::size_t at = 0;
  for (auto n = static_cast<std::size_t>(c.compareFrom * kRate); n < samples.size(); ++n)
    if (std::abs(samples[n] - expected[n]) > worst) worst = std::abs(samples[n] - expected[n]), at = n;
  EXPECT_LT(worst, 2e-3) << "at frame " << at;
}

const double kTuneLow = std::pow(2, -0.2), kTuneHigh = std::pow(2, 0.2);

INSTANTIATE_TEST_SUITE_P(
    SineAndCosineVoices, ToneRecipes,
    ::testing::Values(
        ToneCase{"CL", knobs(), {{2500, 1, 0, 0.45, 0.015}}},
        ToneCase{"LT", knobs(), {{95, 1.08, 0.06, 0.45, 0.08}}},
        ToneCase{"MT", knobs(0.5, 0.5, 0), {{130 * kTuneLow, 1.08, 0.06, 0.45, 0.07}}},
        ToneCase{"HT", knobs(0.5, 0.5, 1), {{180 * kTuneHigh, 1.08, 0.06, 0.45, 0.06}}},
        ToneCase{"LC", knobs(0.5, 0.5, 0), {{185 * kTuneLow, 1, 0, 0.45, 0.035}}},
        ToneCase{"MC", knobs(), {{260, 1, 0, 0.45, 0.035}}},
        ToneCase{"HC", knobs(0.5, 0.5, 1), {{350 * kTuneHigh, 1, 0, 0.45, 0.035}}},
        // Without snappy the snare is its two tones; tone moves weight from 238 to 476 Hz.
        ToneCase{"SD", knobs(0.25, 0.5, 0.5, 0), {{238, 1, 0, 0.3 * 0.8, 0.04}, {476, 1, 0, 0.3 * 0.4, 0.03}}},
        // The bass drum's body after its 10 ms noise click: 104 Hz falling to 52 Hz.
        ToneCase{"BD", knobs(), {{52, 2, 0.006, 0.4, 0.1, true}}, 0.02},
        ToneCase{"BD", knobs(0.5, 1), {{52, 2, 0.006, 0.4, 0.2, true}}, 0.02}),
    [](const auto& param) { return std::string(param.param.voice) + "_" + std::to_string(param.index); });

const char* const kVoices[] = {"BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH", "LC", "MC", "HC", "CL", "MA"};

std::vector<float> seededNote(const char* voice, double level, double gain) {
  return testing::renderOffline(
      1.2, [&](OfflineAudioContext& ctx) { playVoice(ctx, ctx.destination(), voice, 0.05, {.level = level}, gain); },
      7);
}

TEST(Voices, LoudnessIsLevelSquaredTimesGainAndChangesNothingElse) {
  // An envelope holds 0 once it is within e^-10 of it, absolutely, so a louder note's lasts a little
  // longer: by then it multiplies its input (at most about 1.5) by less than twice e^-10.
  const double envelopeEnd = 2 * std::exp(-10.0) * 1.5;
  for (const char* voice : kVoices) {
    const auto plain = seededNote(voice, 1, 1);
    const auto quieter = seededNote(voice, 0.5, 4);  // 0.5² × 4 = 1
    const auto louder = seededNote(voice, 1, 2);
    ASSERT_GT(testing::peak(plain), 1e-3) << voice;
    for (std::size_t n = 0; n < plain.size(); ++n) {
      ASSERT_FLOAT_EQ(quieter[n], plain[n]) << voice << " frame " << n;
      ASSERT_NEAR(louder[n], 2 * plain[n], 1e-6 + envelopeEnd) << voice << " frame " << n;
    }
  }
}

TEST(Voices, BuildNothingWithoutLoudnessOrForCodesWithoutARecipe) {
  struct Case {
    const char* voice;
    double level, gain;
  };
  for (const Case c : {Case{"BD", 0, 1}, Case{"CH", 0, 1}, Case{"SD", 1, 0}, Case{"CY", 1, -1}, Case{"AC", 1, 1},
                       Case{"bd", 1, 1}, Case{"", 1, 1}, Case{"XYZ", 1, 1}}) {
    auto context = testing::offlineContext(0.1);
    playVoice(*context, context->destination(), c.voice, 0, {.level = c.level}, c.gain);
    EXPECT_EQ(context->renderNodeCount(), 1u) << c.voice << " level " << c.level << " gain " << c.gain;
  }
}

TEST(Voices, ALevelOrGainThatIsNotANumberFailsWithTheEnginesError) {
  for (const char* voice : kVoices) {
    auto context = testing::offlineContext(0.1);
    EXPECT_THROW(playVoice(*context, context->destination(), voice, 0, VoiceParams{}), TypeError) << voice;
    EXPECT_THROW(playVoice(*context, context->destination(), voice, 0, {.level = 1}, std::nan("")), TypeError)
        << voice;
  }
}

TEST(Voices, ANegativeOrNonFiniteStartTimeFails) {
  auto context = testing::offlineContext(0.1);
  EXPECT_THROW(playVoice(*context, context->destination(), "CL", -0.01, {.level = 1}), RangeError);
  EXPECT_THROW(playVoice(*context, context->destination(), "OH", std::nan(""), {.level = 1}), TypeError);
}

}  // namespace
}  // namespace kelvane::audio
