// The graph renders every node after everything it sums, however the graph was built and however
// it grew while rendering: a node rendered too early would miss its inputs for a quantum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/webaudio/audio_context.h"
#include "audio/webaudio/offline_audio_context.h"
#include "tests/support/manual_output.h"

namespace kelvane::audio {
namespace {

struct Live {
  ManualOutput* output;
  std::shared_ptr<AudioContext> context;
  std::shared_ptr<AudioBuffer> ones;

  Live() {
    auto out = std::make_unique<ManualOutput>(48000);
    output = out.get();
    context = AudioContext::create({std::move(out)});
    ones = context->createBuffer(1, 64, 48000);
    for (float& s : ones->getChannelData(0)) s = 1;
  }
  std::shared_ptr<AudioBufferSourceNode> onesNow() {
    auto source = context->createBufferSource({ones, true});
    source->start(0);  // already past: from the next quantum
    return source;
  }
  std::vector<float> pull(std::size_t quanta) {
    std::vector<float> samples(quanta * kRenderQuantumFrames);
    output->pull(quanta, samples.data());
    return samples;
  }
};

void expectEvery(const std::vector<float>& samples, float value, const char* what) {
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], value) << what << ", sample " << i;
}

TEST(RenderOrder, AChainBuiltFromItsEndIsHeardFromItsFirstQuantum) {
  Live live;
  std::vector<std::shared_ptr<GainNode>> chain;
  std::shared_ptr<AudioNode> next = live.context->destination();
  for (float gain : {0.5f, 0.25f, 2.0f, 0.5f}) {  // the node nearest the destination first
    auto g = live.context->createGain({gain});
    g->connect(next);
    chain.push_back(g);
    next = g;
  }
  auto source = live.onesNow();
  source->connect(chain.back());
  expectEvery(live.pull(2), 0.125f, "ones through four gains");
}

TEST(RenderOrder, ALongerChainIntoANodeAlreadyRenderingIsSummedAtOnce) {
  // The bus and the destination already render after a one-node chain; a three-gain chain into
  // the bus makes them come later in the walk while they render.
  Live live;
  auto bus = live.context->createGain({0.5f});
  bus->connect(live.context->destination());
  auto first = live.onesNow();
  first->connect(bus);
  expectEvery(live.pull(2), 0.5f, "the first source alone");

  auto a = live.context->createGain({0.5f});
  auto b = live.context->createGain({0.5f});
  auto c = live.context->createGain({0.5f});
  a->connect(b)->connect(c)->connect(bus);
  auto second = live.onesNow();
  second->connect(a);
  expectEvery(live.pull(2), 0.5f + 0.0625f, "both sources");
}

TEST(RenderOrder, NodesConnectedInACycleStillRender) {
  // Without a delay a cycle has no sound of its own to give; it must not stop the graph.
  Live live;
  auto a = live.context->createGain({0.5f});
  auto b = live.context->createGain({0.5f});
  a->connect(b)->connect(a);
  b->connect(live.context->destination());
  auto source = live.onesNow();
  source->connect(a);
  // And a cycle that feeds nothing else, and a node that feeds itself.
  auto c = live.context->createGain({0.5f});
  auto d = live.context->createGain({0.5f});
  auto e = live.context->createGain({0.5f});
  c->connect(d)->connect(c);
  e->connect(e);
  source->connect(c);
  source->connect(e);
  for (float s : live.pull(4)) ASSERT_TRUE(std::isfinite(s));
}

// A bank of sources into one gain, waking and sleeping at different quanta (starts and stops
// inside a quantum, one joining while the others play): steady, swept and slowly read oscillators
// and a buffer source among them. An oscillator that feeds only the gain is rendered straight into
// its sum; one that also feeds a second node has a block of its own. Both give the same bits.
std::vector<float> renderBank(bool oscillatorsFeedTwoNodes) {
  auto context = OfflineAudioContext::create(1, 48 * kRenderQuantumFrames, 48000);
  auto bank = context->createGain({0.5f});
  bank->connect(context->destination());
  auto spare = context->createGain({1.0f});  // heard by nothing
  struct Note {
    OscillatorType type;
    float hz;
    double start, stop;
  };
  const Note notes[] = {{OscillatorType::Square, 540, 0.0013, 0.09}, {OscillatorType::Square, 800, 0.0052, 0.031},
                        {OscillatorType::Sawtooth, 2.5f, 0.003, 0.11},  // slow: not a linear read
                        {OscillatorType::Square, 3500, 0.04, 0.07},     // joins the others
                        {OscillatorType::Triangle, 5000, 0.0, 0.0601}, {OscillatorType::Sine, 300, 0.02, 0.12}};
  std::vector<std::shared_ptr<OscillatorNode>> oscillators;
  for (const Note& n : notes) {
    auto oscillator = context->createOscillator({.type = n.type, .frequency = n.hz});
    oscillator->connect(bank);
    if (oscillatorsFeedTwoNodes) oscillator->connect(spare);
    oscillator->start(n.start);
    oscillator->stop(n.stop);
    oscillators.push_back(oscillator);
  }
  oscillators.back()->frequency().setValueAtTime(300, 0.02);
  oscillators.back()->frequency().linearRampToValueAtTime(2000, 0.1);
  auto ones = context->createBuffer(1, 600, 48000);
  for (float& s : ones->getChannelData(0)) s = 0.25f;
  auto buffer = context->createBufferSource({ones});
  buffer->connect(bank);
  buffer->start(0.01);
  std::vector<float> out;
  context->renderTo([&](const float* block, std::size_t n) { out.insert(out.end(), block, block + n); });
  return out;
}

TEST(RenderOrder, SourcesRenderedIntoTheirConsumersSumAsTheirBlocksWould) {
  const std::vector<float> summedInPlace = renderBank(false);
  const std::vector<float> fromBlocks = renderBank(true);
  ASSERT_EQ(summedInPlace.size(), fromBlocks.size());
  EXPECT_EQ(0, std::memcmp(summedInPlace.data(), fromBlocks.data(), fromBlocks.size() * sizeof(float)));
  double energy = 0;
  for (float s : fromBlocks) energy += static_cast<double>(s) * s;
  EXPECT_GT(energy, 100.0);
}

TEST(RenderOrder, ASourceConnectedWhilePlayingMovesIntoItsConsumersSumAndOutAgain) {
  // The second oscillator plays unheard, is then connected to the bank alone (rendered into its
  // sum), then to a second node as well (a block of its own): it sounds the same throughout as in
  // a bank built with both from the start.
  auto bankOfTwo = [](Live& live, bool late) {
    auto bank = live.context->createGain({0.5f});
    bank->connect(live.context->destination());
    auto spare = live.context->createGain({1.0f});
    auto first = live.context->createOscillator({.type = OscillatorType::Square, .frequency = 540});
    auto second = live.context->createOscillator({.type = OscillatorType::Square, .frequency = 540});
    first->connect(bank);
    if (!late) second->connect(bank);
    first->start(0);
    second->start(0);
    std::vector<float> out = live.pull(3);
    for (int step = 0; step < 2; ++step) {
      if (late) (step == 0 ? second->connect(bank) : second->connect(spare));
      const std::vector<float> more = live.pull(3);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  };
  Live early, late;
  const std::vector<float> fromTheStart = bankOfTwo(early, false);
  const std::vector<float> joinedLate = bankOfTwo(late, true);
  for (std::size_t i = 3 * kRenderQuantumFrames; i < fromTheStart.size(); ++i)
    ASSERT_NEAR(joinedLate[i], fromTheStart[i], 1e-5) << "sample " << i;
}

}  // namespace
}  // namespace kelvane::audio
