// The building blocks of the voices, on the real engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "audio/webaudio/errors.h"
#include "instruments/primitives.h"
#include "instruments/random_source.h"
#include "render_probe.h"

namespace kelvane::audio {
namespace {

using testing::kRate;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A looping buffer of ones: whatever gain it feeds shows its envelope as the output.
std::shared_ptr<AudioBufferSourceNode> ones(BaseAudioContext& ctx) {
  auto buffer = ctx.createBuffer(1, 128, ctx.sampleRate());
  for (float& s : buffer->getChannelData(0)) s = 1;
  auto source = ctx.createBufferSource({.buffer = buffer, .loop = true});
  source->start(0);
  return source;
}

TEST(Primitives, ConnectChainConnectsInOrderAndReturnsTheLastNode) {
  auto context = testing::offlineContext(0.1);
  auto gain = context->createGain({.gain = 0.5});
  EXPECT_EQ(connectChain(gain), gain);
  auto samples = testing::renderOffline(0.01, [](OfflineAudioContext& ctx) {
    auto last = connectChain(ones(ctx), ctx.createGain({.gain = 0.5}), ctx.createGain({.gain = 0.5}));
    last->connect(ctx.destination());
  });
  EXPECT_FLOAT_EQ(samples[100], 0.25f);
}

TEST(Primitives, DecayGainIsSilentUntilItsTimeThenDecaysFromItsPeak) {
  const double time = 0.01, peakValue = 0.8, tau = 0.02;
  const auto samples = testing::renderOffline(0.2, [&](OfflineAudioContext& ctx) {
    ones(ctx)->connect(decayGain(ctx, ctx.destination(), time, peakValue, tau));
  });
  const auto at = [&](double seconds) { return samples[static_cast<std::size_t>(std::lround(seconds * kRate))]; };
  EXPECT_EQ(testing::peak(samples, 0, time), 0);
  EXPECT_FLOAT_EQ(at(time), 0.8f);
  EXPECT_NEAR(at(time + tau), 0.8 * std::exp(-1.0), 1e-6);
  EXPECT_NEAR(at(time + 8 * tau), 0.8 * std::exp(-8.0), 1e-6);
}

TEST(Primitives, CosineOscillatorBeginsAtTheTopOfItsCycle) {
  const auto samples = testing::renderOffline(0.1, [](OfflineAudioContext& ctx) {
    makeOscillator(ctx, Waveform::Cosine, 100, 0.01, 0.05)->connect(ctx.destination());
    makeOscillator(ctx, Waveform::Cosine, 100, 0.06, 0.09)->connect(ctx.destination());
  });
  EXPECT_FLOAT_EQ(samples[480], 1.0f);
  EXPECT_FLOAT_EQ(samples[2880], 1.0f);
  EXPECT_NEAR(testing::frequencyBetween(samples, 0.01, 0.05), 100, 0.01);
  EXPECT_EQ(testing::peak(samples, 0.05, 0.06), 0);
}

std::vector<float> noise(std::optional<std::uint64_t> seed) {
  // Started a third of a frame after a frame, from a random point between two frames of the buffer.
  return testing::renderOffline(
      0.5, [](OfflineAudioContext& ctx) { makeNoise(ctx, 1 / (3 * kRate), 0.5)->connect(ctx.destination()); }, seed);
}

TEST(Primitives, NoiseIsUniformOnMinusOneToOneAndNewInEveryUnseededContext) {
  const auto a = noise(std::nullopt), b = noise(std::nullopt);
  const double mean = std::accumulate(a.begin(), a.end(), 0.0) / static_cast<double>(a.size());
  double square = 0;
  for (float s : a) square += s * s;
  EXPECT_NEAR(mean, 0, 0.02);
  // Uniform samples have mean square 1/3. Reads between two frames would mix neighbours and bring
  // that down towards 1/6.
  EXPECT_NEAR(square / static_cast<double>(a.size()), 1.0 / 3, 0.01);
  EXPECT_LE(testing::peak(a), 1.0f);
  EXPECT_NE(a, b);
  EXPECT_EQ(noise(5), noise(5));
  EXPECT_NE(noise(5), noise(6));
}

std::vector<float> bank(std::vector<double> frequencies) {
  return testing::renderOffline(0.2, [&](OfflineAudioContext& ctx) {
    metal(ctx, 0, 0.2, frequencies)->connect(ctx.destination());
  });
}

TEST(Primitives, MetalBankAtTimeZeroMixesItsSquaresWeightedOneOverN) {
  // Equal oscillators that all start at time 0 in phase: 1, 2 or 6 of them weighted 1/n sound the same.
  const auto one = bank({300});
  EXPECT_GT(testing::peak(one, 0.01), 0.5f);
  for (const auto& same : {bank({300, 300}), bank({300, 300, 300, 300, 300, 300})})
    for (std::size_t n = 0; n < one.size(); ++n) ASSERT_NEAR(same[n], one[n], 1e-6) << "frame " << n;
  // The mix fades in over the first millisecond.
  EXPECT_LT(testing::peak(one, 0, 0.0005), testing::peak(one, 0.001, 0.0015));
}

TEST(Primitives, MetalBankIsSilentBeforeItsStartEvenThoughItsOscillatorsRun) {
  auto context = testing::offlineContext(0.3);
  metal(*context, 0.1, 0.3)->connect(context->destination());
  EXPECT_EQ(context->renderNodeCount() - 1, 7u);
  const auto samples = testing::renderAll(*context);
  EXPECT_EQ(testing::peak(samples, 0, 0.1), 0);
  EXPECT_GT(testing::peak(samples, 0.102, 0.11), 0.1f);
}

TEST(Primitives, MetalBankWithAnEmptyListFailsBeforeMakingAnOscillator) {
  auto context = testing::offlineContext(0.1);
  EXPECT_THROW(metal(*context, 0, 0.1, {}), TypeError);
  EXPECT_EQ(context->renderNodeCount() - 1, 0u);  // the mix gain made first is released at once
}

TEST(Primitives, AContextFollowingAMetalListHearsEveryChangeAtItsNextBankButAGivenListChangesNothing) {
  MetalList list;
  auto context = testing::offlineContext(0.1);
  followMetalList(*context, list);
  list.replace({540, 800});
  makeHat(*context, context->destination(), 0, 1, 0.01);
  EXPECT_EQ(context->renderNodeCount() - 1, 6u);  // two oscillators, mix, two filters, output
  const double two[] = {1000, 2000};
  metal(*context, 0, 0.1, two)->connect(context->destination());  // heard, so kept
  EXPECT_THAT(list.frequencies(), ElementsAre(540, 800));
  list.replace({METAL_HZ.begin(), METAL_HZ.end()});
  makeHat(*context, context->destination(), 0, 1, 0.01);
  EXPECT_EQ(context->renderNodeCount() - 1, 6u + 3u + 10u);
}

TEST(Primitives, ASnapshotOrNoListAtAllIsUntouchedByChangesOfTheProgramsList) {
  MetalList list;
  auto own = testing::offlineContext(0.1);
  auto following = testing::offlineContext(0.1);
  auto handedNothing = testing::offlineContext(0.1);
  useMetalHz(*own, {540, 800});
  followMetalList(*following, list);
  list.replace({1000, 2000, 3000});
  EXPECT_THAT(metalHzOf(*handedNothing), ElementsAreArray(METAL_HZ));
  for (const auto& context : {own, following, handedNothing}) makeHat(*context, context->destination(), 0, 1, 0.01);
  EXPECT_EQ(own->renderNodeCount() - 1, 2u + 4u);
  EXPECT_EQ(following->renderNodeCount() - 1, 3u + 4u);
  EXPECT_EQ(handedNothing->renderNodeCount() - 1, 6u + 4u);
  EXPECT_THAT(list.frequencies(), ElementsAre(1000, 2000, 3000));
  // What a context was handed last is what it reads.
  useMetalHz(*following, list.snapshot());
  list.replace({540});
  EXPECT_THAT(metalHzOf(*following), ElementsAre(1000, 2000, 3000));
  followMetalList(*own, list);
  EXPECT_THAT(metalHzOf(*own), ElementsAre(540));
  // An entry that is not a number fails the bank with the engine's error.
  useMetalHz(*own, {540, std::nan("")});
  EXPECT_THROW(metal(*own, 0, 0.1), TypeError);
}

}  // namespace
}  // namespace kelvane::audio
