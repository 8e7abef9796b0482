// A parameter that has held one value for a while and is then changed while rendering is heard from
// its change, exactly as if the change had been scheduled before the render began: the nodes keep a
// held value among their own fields, and a change must reach them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "audio/webaudio/offline_audio_context.h"

namespace kelvane::audio {
namespace {

constexpr float kRate = 48000;
constexpr std::size_t kFrames = 16 * kRenderQuantumFrames;
constexpr double kChangeAt = 8.0 * kRenderQuantumFrames / kRate;  // half way, on a quantum boundary

struct Voice {
  std::shared_ptr<OscillatorNode> low, high;
  std::shared_ptr<BiquadFilterNode> filter;
  std::shared_ptr<GainNode> gain;
};

struct ChangeCase {
  const char* name;
  // The change, made either ahead of the render or in the middle of it (`when` is then the
  // context's time): an event at `when`, or the value set.
  std::function<void(Voice&, double when, bool ahead)> change;
};

// Two square waves summed into a bandpass filter, then a gain.
std::vector<float> render(const ChangeCase* c, bool ahead) {
  auto context = OfflineAudioContext::create(1, kFrames, kRate);
  Voice v;
  v.low = context->createOscillator({.type = OscillatorType::Square, .frequency = 440});
  v.high = context->createOscillator({.type = OscillatorType::Square, .frequency = 550});
  v.filter = context->createBiquadFilter({.type = BiquadFilterType::Bandpass, .frequency = 1000, .Q = 1});
  v.gain = context->createGain({.gain = 0.5f});
  v.low->connect(v.filter);
  v.high->connect(v.filter);
  v.filter->connect(v.gain);
  v.gain->connect(context->destination());
  v.low->start(0);
  v.high->start(0);
  if (c && ahead) c->change(v, kChangeAt, true);
  if (c && !ahead) context->suspend(kChangeAt, [&] { c->change(v, kChangeAt, false); });
  std::vector<float> out;
  context->renderTo([&](const float* block, std::size_t n) { out.insert(out.end(), block, block + n); });
  return out;
}

// Setting `.value` mid-render counts from the next quantum, as an event at that time does.
void set(AudioParam& param, float value, double when, bool ahead, bool asValue) {
  if (asValue && !ahead) param.setValue(value);
  else param.setValueAtTime(value, when);
}

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangeAfterHold : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeAfterHold, IsHeardFromItsTimeAsIfScheduledAhead) {
  const auto unchanged = render(nullptr, false);
  const auto ahead = render(&GetParam(), true);
  const auto during = render(&GetParam(), false);
  ASSERT_EQ(during.size(), ahead.size());
  for (std::size_t i = 0; i < during.size(); ++i) ASSERT_EQ(during[i], ahead[i]) << "frame " << i;
  // The change is audible, so a node that kept the old value would have failed above.
  const std::size_t changeFrame = kFrames / 2;
  ASSERT_TRUE(std::equal(unchanged.begin(), unchanged.begin() + changeFrame, ahead.begin()));
  EXPECT_FALSE(std::equal(unchanged.begin() + changeFrame, unchanged.end(), ahead.begin() + changeFrame));
}

INSTANTIATE_TEST_SUITE_P(
    EachHeldParameter, ChangeAfterHold,
    ::testing::Values(
        ChangeCase{"GainValue", [](Voice& v, double when, bool a) { set(v.gain->gain(), 0.25f, when, a, true); }},
        ChangeCase{"GainEvent", [](Voice& v, double when, bool a) { set(v.gain->gain(), 0.25f, when, a, false); }},
        ChangeCase{"GainToZero", [](Voice& v, double when, bool a) { set(v.gain->gain(), 0, when, a, false); }},
        ChangeCase{"OscillatorFrequencyValue",
                   [](Voice& v, double when, bool a) { set(v.low->frequency(), 660, when, a, true); }},
        ChangeCase{"OscillatorAddedIntoASumFrequencyEvent",
                   [](Voice& v, double when, bool a) { set(v.high->frequency(), 770, when, a, false); }},
        ChangeCase{"FilterFrequencyValue", [](Voice& v, double when, bool a) { set(v.filter->frequency(), 2000, when, a, true); }},
        ChangeCase{"FilterQEvent", [](Voice& v, double when, bool a) { set(v.filter->Q(), 8, when, a, false); }}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kelvane::audio
