// Start and stop times, including times already past, and the engine's release of nodes that
// can no longer sound.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/dsp/periodic_wave.h"
#include "audio/webaudio/audio_context.h"
#include "tests/support/manual_output.h"
#include "audio/webaudio/offline_audio_context.h"

namespace kelvane::audio {
namespace {

struct LiveFixture {
  ManualOutput* output;
  std::shared_ptr<AudioContext> context;

  LiveFixture() {
    auto out = std::make_unique<ManualOutput>(48000);
    output = out.get();
    context = AudioContext::create({std::move(out)});
  }
  std::vector<float> pull(std::size_t quanta) {
    std::vector<float> samples(quanta * kRenderQuantumFrames);
    output->pull(quanta, samples.data());
    return samples;
  }
};

// A short note: a sine into a decaying gain, as the instruments are built.
void addNote(BaseAudioContext& context, double when, double length) {
  auto osc = context.createOscillator({OscillatorType::Sine, 440});
  auto env = context.createGain({0});
  env->gain().setValueAtTime(1, when).setTargetAtTime(0, when, length / 8);
  osc->connect(env)->connect(context.destination());
  osc->start(when);
  osc->stop(when + length);
}

TEST(StartStop, ATimeAlreadyPastTakesEffectAtOnce) {
  LiveFixture live;
  live.pull(10);  // the clock is now at frame 1280
  ASSERT_DOUBLE_EQ(live.context->currentTime(), 1280.0 / 48000);

  auto osc = live.context->createOscillator({OscillatorType::Sine, 1000});
  osc->connect(live.context->destination());
  osc->start(0.001);  // 48 frames: long past
  auto samples = live.pull(2);
  // It starts at the current frame with phase 0.
  EXPECT_NEAR(samples[0], 0, 1e-6);
  EXPECT_NEAR(samples[12], std::sin(2 * std::numbers::pi * 1000 * 12 / 48000), 2e-4);

  osc->stop(0.002);  // past too: silent from the next quantum on
  samples = live.pull(1);
  for (float s : samples) EXPECT_EQ(s, 0);
}

TEST(StartStop, AStopNoRenderReachesIsNever) {
  // 1e300 s is far beyond any frame count: the tone keeps playing (it once wrapped round to a stop
  // long past and fell silent at once).
  auto context = OfflineAudioContext::create(1, 256, 48000);
  auto osc = context->createOscillator({OscillatorType::Square, 1000});
  osc->connect(context->destination());
  osc->start(0);
  osc->stop(1e300);
  const auto rendered = context->startRendering().get();
  float loudest = 0;
  for (float s : rendered->getChannelData(0)) loudest = std::max(loudest, std::abs(s));
  EXPECT_GT(loudest, 0.5f);
}

TEST(StartStop, StartAndStopAreSampleAccurate) {
  auto context = OfflineAudioContext::create(1, 1024, 48000);
  auto ones = context->createBuffer(1, 64, 48000);
  for (float& s : ones->getChannelData(0)) s = 1;
  auto source = context->createBufferSource({ones, true});
  source->connect(context->destination());
  source->start(300.5 / 48000);  // between frames 300 and 301
  source->stop(700.0 / 48000);
  const auto rendered = context->startRendering().get();
  auto out = rendered->getChannelData(0);
  EXPECT_EQ(out[300], 0);
  EXPECT_EQ(out[301], 1);
  EXPECT_EQ(out[699], 1);
  EXPECT_EQ(out[700], 0);
}

TEST(NodeRelease, FinishedNotesAreFreedAndUnstartedOnesCostNothing) {
  auto context = OfflineAudioContext::create(1, 48000, 48000);
  for (int i = 0; i < 500; ++i) addNote(*context, 0.1 + i * 0.0015, 0.02);
  EXPECT_EQ(context->renderNodeCount(), 1 + 2 * 500u);  // destination plus every note's two nodes
  EXPECT_EQ(context->awakeNodeCount(), 1u);              // nothing has started: nothing is processed

  std::size_t mostAwake = 0;
  context->renderTo([&](const float*, std::size_t) { mostAwake = std::max(mostAwake, context->awakeNodeCount()); });
  // Notes 1.5 ms apart, each 20 ms long: about fourteen sound at once.
  EXPECT_LE(mostAwake, 1 + 2 * 20u);
  EXPECT_EQ(context->renderNodeCount(), 1u);
}

TEST(NodeRelease, AHeldNodeStaysUntilItsHandleGoes) {
  LiveFixture live;
  auto master = live.context->createGain({0.5f});
  master->connect(live.context->destination());
  for (int i = 0; i < 50; ++i) addNote(*live.context, 0.01 * i, 0.01);
  live.pull(600);  // 1.6 s: every note is over
  live.context->collectGarbage();
  EXPECT_EQ(live.context->renderNodeCount(), 2u);  // destination and the held gain

  master.reset();
  live.pull(1);
  live.context->collectGarbage();
  EXPECT_EQ(live.context->renderNodeCount(), 1u);
}

TEST(NodeRelease, WhatOnlyAGainAtZeroForGoodHearsStopsBeingProcessed) {
  LiveFixture live;
  // Two long tones through filters: one into a gain that fades to exactly 0 and stays there, one
  // that also feeds a gain that is heard. Only what nothing can hear any more goes.
  auto build = [&](bool alsoHeard) {
    auto osc = live.context->createOscillator({OscillatorType::Sine, 440});
    auto filter = live.context->createBiquadFilter({.type = BiquadFilterType::Lowpass, .frequency = 2000});
    auto fade = live.context->createGain({1});
    fade->gain().setValueAtTime(1, 0).linearRampToValueAtTime(0, 0.05);
    osc->connect(filter)->connect(fade)->connect(live.context->destination());
    if (alsoHeard) filter->connect(live.context->createGain({0.5f}))->connect(live.context->destination());
    osc->start(0);
    osc->stop(60);
  };
  build(false);
  live.pull(40);  // 0.1 s: the fade is over
  live.context->collectGarbage();
  EXPECT_EQ(live.context->awakeNodeCount(), 1u);
  EXPECT_EQ(live.context->renderNodeCount(), 2u);  // the destination, and the tone until its stop time comes

  build(true);
  const auto samples = live.pull(40);
  live.context->collectGarbage();
  EXPECT_EQ(live.context->awakeNodeCount(), 4u);  // destination, tone, filter, the gain still heard
  EXPECT_GT(std::abs(samples.back()) + std::abs(samples[samples.size() - 40]), 0.0f);
}

TEST(NodeRelease, ANoteEndsWhenItsDecayHasConverged) {
  // A tone that would play for 10 s, through a filter into a decay gain started at 0.01 s with tau
  // 0.01: ten time constants reach frame 5280, so the gain holds exactly 0 from the quantum at 5376
  // on, and the whole note goes with it.
  auto context = OfflineAudioContext::create(1, 8192, 48000);
  {
    auto osc = context->createOscillator({OscillatorType::Sine, 440});
    auto filter = context->createBiquadFilter({.type = BiquadFilterType::Lowpass, .frequency = 2000});
    auto env = context->createGain({0});
    env->gain().setValueAtTime(1, 0.01).setTargetAtTime(0, 0.01, 0.01);
    osc->connect(filter)->connect(env)->connect(context->destination());
    osc->start(0.01);
    osc->stop(10);
  }
  std::vector<std::size_t> awake;  // after each quantum
  std::vector<float> samples;
  context->renderTo([&](const float* s, std::size_t n) {
    awake.push_back(context->awakeNodeCount());
    samples.insert(samples.end(), s, s + n);
  });
  EXPECT_EQ(awake[5248 / 128], 4u);  // the destination and the note's three nodes
  EXPECT_EQ(awake[5376 / 128], 1u);
  EXPECT_EQ(context->renderNodeCount(), 2u);  // the destination, and the tone until its stop time comes
  EXPECT_NE(samples[5375], 0.0f);
  for (std::size_t i = 5376; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0.0f) << "frame " << i;
}

TEST(NodeRelease, ANoteThatIsNeverStartedIsFreedWithItsHandle) {
  LiveFixture live;
  {
    auto osc = live.context->createOscillator();
    osc->connect(live.context->createGain())->connect(live.context->destination());
  }
  live.pull(1);
  live.context->collectGarbage();
  EXPECT_EQ(live.context->renderNodeCount(), 1u);
}

TEST(Graph, InputsAddAndOneOutputFeedsSeveralInputs) {
  auto context = OfflineAudioContext::create(1, 128, 48000);
  auto ones = context->createBuffer(1, 128, 48000);
  for (float& s : ones->getChannelData(0)) s = 1;
  auto source = context->createBufferSource({ones});
  auto a = context->createGain({0.25f});
  auto b = context->createGain({0.5f});
  source->connect(a)->connect(context->destination());
  source->connect(b)->connect(context->destination());
  source->connect(b);  // a second identical connection changes nothing
  EXPECT_EQ(a->context(), context);
  source->start(0);
  const auto rendered = context->startRendering().get();
  auto out = rendered->getChannelData(0);
  EXPECT_FLOAT_EQ(out[5], 0.75f);
}

TEST(Graph, EveryNewNodeCountsEvenWhereAnEarlierOneWasDropped) {
  // Handles dropped at once: a new node may take a dropped one's address.
  auto context = OfflineAudioContext::create(1, 128, 48000);
  auto ones = context->createBuffer(1, 128, 48000);
  for (float& s : ones->getChannelData(0)) s = 1;
  auto source = context->createBufferSource({ones});
  for (int i = 0; i < 4; ++i) source->connect(context->createGain({0.25f}))->connect(context->destination());
  source->start(0);
  const auto rendered = context->startRendering().get();
  EXPECT_FLOAT_EQ(rendered->getChannelData(0)[7], 1.0f);
}

TEST(Oscillator, BuiltInShapesRiseThroughZeroAtTheStart) {
  struct Shape {
    OscillatorType type;
    float lowAtQuarter, highAtQuarter;  // the value a quarter cycle in; minus that three quarters in
  };
  for (const Shape& shape : {Shape{OscillatorType::Sine, 0.999f, 1.001f}, Shape{OscillatorType::Square, 0.8f, 1.0f},
                             Shape{OscillatorType::Triangle, 0.97f, 1.001f},
                             Shape{OscillatorType::Sawtooth, 0.4f, 0.6f}}) {
    auto context = OfflineAudioContext::create(1, 480, 48000);
    auto osc = context->createOscillator({shape.type, 100});  // 480 frames a cycle
    osc->connect(context->destination());
    osc->start(0);
    const auto rendered = context->startRendering().get();
    const auto out = rendered->getChannelData(0);
    EXPECT_NEAR(out[0], 0, 0.05) << static_cast<int>(shape.type);
    EXPECT_GT(out[120], shape.lowAtQuarter) << static_cast<int>(shape.type);
    EXPECT_LT(out[120], shape.highAtQuarter) << static_cast<int>(shape.type);
    EXPECT_LT(out[360], -shape.lowAtQuarter) << static_cast<int>(shape.type);
  }
}

TEST(Oscillator, APreparedTableSoundsLikeTheTablesItMixes) {
  // One square made at its frequency (it reads a prepared table), one retuned to it afterwards (it
  // reads the band-limited tables directly); starts and stops inside quanta leave odd-sized runs.
  for (const float frequency : {205.3f, 540.0f, 3333.0f}) {
    auto context = OfflineAudioContext::create(1, 4096, 48000);
    auto prepared = context->createOscillator({OscillatorType::Square, frequency});
    auto retuned = context->createOscillator({OscillatorType::Square, 440});
    retuned->frequency().setValue(frequency);
    auto inverted = context->createGain({-1});
    prepared->connect(context->destination());
    retuned->connect(inverted)->connect(context->destination());
    for (auto& osc : {prepared, retuned}) {
      osc->start(3.0 / 48000);
      osc->stop(3001.0 / 48000);
    }
    const auto rendered = context->startRendering().get();
    float worst = 0;
    for (float s : rendered->getChannelData(0)) worst = std::max(worst, std::abs(s));
    EXPECT_LT(worst, 1e-5f) << frequency << " Hz";
  }
}

// An oscillator keeps its read while its frequency holds: a new frequency, reached on a quantum's
// first frame or inside one, and a new wave, are each heard from where they take effect, sample for
// sample as the wave itself reads them.
TEST(Oscillator, AHeldReadFollowsEachNewFrequencyAndWave) {
  constexpr double kRate = 48000;
  constexpr std::size_t kQuanta = 200;
  constexpr Frame kMidQuantum = 120 * 128 + 37;
  auto context = OfflineAudioContext::create(1, kQuanta * kRenderQuantumFrames, kRate);
  auto osc = context->createOscillator({OscillatorType::Sine, 440});
  osc->frequency().setValueAtTime(660, 100 * 128 / kRate).setValueAtTime(550, kMidQuantum / kRate);
  osc->connect(context->destination());
  osc->start(0);
  context->suspend(150 * 128 / kRate, [&] { osc->setType(OscillatorType::Square); });
  const auto buffer = context->startRendering().get();
  const auto rendered = buffer->getChannelData(0);

  const auto sine = PeriodicWave::createSine(static_cast<float>(kRate));
  const auto square = PeriodicWave::createSquare(static_cast<float>(kRate));
  std::vector<float> expected(kQuanta * kRenderQuantumFrames);
  double phase = 0;
  for (std::size_t q = 0; q < kQuanta; ++q) {
    float* out = expected.data() + q * kRenderQuantumFrames;
    const Frame first = static_cast<Frame>(q * kRenderQuantumFrames);
    if (q < 100) {
      sine->renderConstant(phase, 440, out, kRenderQuantumFrames, sine->preparedTable(440));
    } else if (first + 128 <= kMidQuantum) {
      sine->renderConstant(phase, 660, out, kRenderQuantumFrames);
    } else if (first < kMidQuantum) {
      float freqs[kRenderQuantumFrames];
      for (Frame k = 0; k < 128; ++k) freqs[k] = first + k < kMidQuantum ? 660.0f : 550.0f;
      sine->renderAutomated(phase, freqs, out, kRenderQuantumFrames);
    } else {
      (q < 150 ? sine : square)->renderConstant(phase, 550, out, kRenderQuantumFrames);
    }
  }
  ASSERT_EQ(rendered.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(rendered[i], expected[i]) << "frame " << i;
}

}  // namespace
}  // namespace kelvane::audio
