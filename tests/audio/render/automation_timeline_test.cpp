// Exact parameter values at chosen frames, from the closed forms of the W3C Web Audio API.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/dsp/dsp_kernels.h"
#include "audio/render/automation_timeline.h"

namespace kelvane::audio {
namespace {

constexpr double kRate = 48000;
using Type = AutomationEvent::Type;

std::vector<float> renderFrames(AutomationTimeline& timeline, Frame frames) {
  std::vector<float> out(static_cast<std::size_t>(frames));
  // Uneven block sizes, so values must not depend on where one call ends and the next begins.
  Frame at = 0;
  for (std::size_t block = 37; at < frames; block = block == 37 ? 128 : 37) {
    const auto n = static_cast<std::size_t>(std::min<Frame>(static_cast<Frame>(block), frames - at));
    float values[128];
    const bool constant = timeline.render(at, n, kRate, values);
    for (std::size_t i = 0; i < n; ++i) out[static_cast<std::size_t>(at) + i] = constant ? values[0] : values[i];
    at += static_cast<Frame>(n);
  }
  return out;
}


struct Probe {
  Frame frame;
  double expected;
};

struct TimelineCase {
  const char* name;
  float initial;
  std::vector<AutomationEvent> events;
  std::vector<Probe> probes;
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

class TimelineValues : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(TimelineValues, MatchTheClosedForms) {
  const TimelineCase& c = GetParam();
  AutomationTimeline timeline(c.initial);
  for (const auto& e : c.events) timeline.insert(e);
  const auto values = renderFrames(timeline, 4800);
  for (const Probe& p : c.probes)
    EXPECT_NEAR(values[static_cast<std::size_t>(p.frame)], p.expected, 1e-6 * std::max(1.0, std::abs(p.expected)))
        << c.name << " at frame " << p.frame;
}

const double kTau = 0.01;
INSTANTIATE_TEST_SUITE_P(
    Automation, TimelineValues,
    ::testing::Values(
        TimelineCase{"value before any event", 0.25f, {{Type::SetValue, 0.05, 1, 0}}, {{0, 0.25}, {2399, 0.25}}},
        // 130.08 frames: the event governs from the first frame at or after its time.
        TimelineCase{"setValue between frames", 0, {{Type::SetValue, 130.08 / kRate, 1, 0}}, {{130, 0}, {131, 1}}},
        TimelineCase{"setValue on a frame", 0, {{Type::SetValue, 0.05, 1, 0}}, {{2399, 0}, {2400, 1}}},
        TimelineCase{"linear ramp from the previous event",
                     0,
                     {{Type::SetValue, 0.01, 0.2f, 0}, {Type::LinearRamp, 0.03, 1, 0}},
                     {{480, 0.2}, {960, 0.6}, {1200, 0.8}, {1440, 1}, {3000, 1}}},
        TimelineCase{"setTarget from the value in force",
                     0,
                     {{Type::SetValue, 0.01, 2, 0}, {Type::SetTarget, 0.01, 0.5f, kTau}},
                     {{480, 2}, {960, 0.5 + 1.5 * std::exp(-1.0)}, {1440, 0.5 + 1.5 * std::exp(-2.0)}}},
        // Two targets in a row: the second starts from where the first has got to (as the cowbell does).
        TimelineCase{"setTarget after setTarget",
                     0,
                     {{Type::SetValue, 0, 1, 0}, {Type::SetTarget, 0, 0.3f, 0.004}, {Type::SetTarget, 0.015, 0, 0.07}},
                     {{720, 0.3 + 0.7 * std::exp(-0.015 / 0.004)},
                      {720 + 3360, (0.3 + 0.7 * std::exp(-0.015 / 0.004)) * std::exp(-1.0)}}},
        TimelineCase{"events at one time apply in the order added",
                     0,
                     {{Type::SetValue, 0.02, 0.5f, 0}, {Type::SetTarget, 0.02, 3, 0.1}, {Type::SetValue, 0.02, 0.25f, 0}},
                     {{959, 0}, {960, 0.25}, {2000, 0.25}}},
        TimelineCase{"setTarget with time constant 0 jumps",
                     1,
                     {{Type::SetTarget, 0.01, 0.125f, 0}},
                     {{479, 1}, {480, 0.125}, {481, 0.125}}}),
    [](const auto& caseInfo) {
      std::string n = caseInfo.param.name;
      for (char& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(AutomationTimeline, CancelRemovesEventsAtOrAfterTheTimeAndKeepsARunningCurve) {
  // A ramp that ends after the cancel time disappears whole; the value holds.
  AutomationTimeline ramp(0);
  ramp.insert({Type::SetValue, 0.01, 0.2f, 0});
  ramp.insert({Type::LinearRamp, 0.05, 1, 0});
  ramp.cancelScheduledValues(0.03);
  auto v = renderFrames(ramp, 4800);
  EXPECT_FLOAT_EQ(v[1440], 0.2f);
  EXPECT_FLOAT_EQ(v[4000], 0.2f);

  // A target that started before the cancel time keeps approaching its target.
  AutomationTimeline target(0);
  target.insert({Type::SetValue, 0, 1, 0});
  target.insert({Type::SetTarget, 0, 0, kTau});
  target.cancelScheduledValues(0.02);
  v = renderFrames(target, 4800);
  EXPECT_NEAR(v[1920], std::exp(-4.0), 1e-7);

  // The choke: cancel at t, then approach 0 from the value reached at t.
  AutomationTimeline choke(0);
  choke.insert({Type::SetValue, 0.01, 3, 0});
  choke.insert({Type::SetTarget, 0.01, 0, 0.07});
  choke.cancelScheduledValues(0.06);
  choke.insert({Type::SetTarget, 0.06, 0, 0.005});
  v = renderFrames(choke, 4800);
  const double atChoke = 3 * std::exp(-0.05 / 0.07);
  EXPECT_NEAR(v[2880 + 240], atChoke * std::exp(-1.0), 1e-6);
}

TEST(AutomationTimeline, ARampAfterATargetStartsWhereTheTargetIsWhenTheRampIsAdded) {
  // Added before the target began: the ramp starts at the target's time from the value then.
  AutomationTimeline before(0);
  before.insert({Type::SetValue, 0, 1, 0});
  before.insert({Type::SetTarget, 0.01, 0, kTau});
  before.insert({Type::LinearRamp, 0.03, 0.5f, 0, /*insertedAt=*/0});
  auto v = renderFrames(before, 1920);
  EXPECT_NEAR(v[960], 0.75, 1e-6);  // halfway from (0.01 s, 1) to (0.03 s, 0.5)

  // Added while the target runs (at 0.02 s): from the target's value at 0.02 s.
  AutomationTimeline during(0);
  during.insert({Type::SetValue, 0, 1, 0});
  during.insert({Type::SetTarget, 0, 0, kTau});
  during.insert({Type::LinearRamp, 0.04, 1, 0, /*insertedAt=*/0.02});
  v = renderFrames(during, 1920);
  const double from = std::exp(-2.0);
  EXPECT_NEAR(v[1440], from + (1 - from) / 2, 1e-6);
}

// An approach ends at the first check (its own first frame, then each quantum's first frame) where
// ten time constants have passed or it lies within e^-10 of its target; from there it holds the
// target exactly, whatever sizes the calls come in.
TEST(AutomationTimeline, AnApproachHoldsItsTargetOnceItHasConverged) {
  struct Case {
    const char* name;
    std::vector<AutomationEvent> events;
    Frame lastOnCurve;  // the last frame still on the exponential; the target from the next one
    float target;
  };
  const std::vector<Case> cases = {
      // 10 tau from 0.0102 s is frame 1929.6: converged at the quantum boundary 2048.
      {"to 0, ten time constants", {{Type::SetValue, 0.0102, 1, 0}, {Type::SetTarget, 0.0102, 0, 0.003}}, 2047, 0},
      // From 0.2, the value falls below e^-10 at frame 4977, after 8.7 time constants: converged at 4992.
      {"to 0, a small start", {{Type::SetValue, 0.0607, 0.2f, 0}, {Type::SetTarget, 0.0607, 0, 0.005}}, 4991, 0},
      // 104 to 52 from 512 (a boundary), tau 0.006: 10 tau reach frame 3392, converged at 3456 (the
      // distance, 2e-3, is about 4e-5 of the value: short of e^-10).
      {"to another value", {{Type::SetValue, 512.0 / kRate, 104, 0}, {Type::SetTarget, 512.0 / kRate, 52, 0.006}}, 3455, 52},
      // Within e^-10 of the value, relatively: 0.6 to 0.5 gets there after 8.4 time constants (frame
      // 4027), converged at 4096 (an absolute e^-10 would have been met at 3712).
      {"to another value, close", {{Type::SetValue, 0, 0.6f, 0}, {Type::SetTarget, 0, 0.5f, 0.01}}, 4095, 0.5f},
  };
  for (const Case& c : cases) {
    AutomationTimeline timeline(0);
    for (const auto& e : c.events) timeline.insert(e);
    const auto v = renderFrames(timeline, c.lastOnCurve + 2000);
    const auto last = static_cast<std::size_t>(c.lastOnCurve);
    EXPECT_NE(v[last], c.target) << c.name;
    EXPECT_NE(v[last - 128], c.target) << c.name;
    for (std::size_t i = last + 1; i < v.size(); ++i) ASSERT_EQ(v[i], c.target) << c.name << " at frame " << i;
    float held = -1;
    EXPECT_TRUE(timeline.heldValue(held) && held == c.target) << c.name;
  }

  // An event before the approach converges cuts it off; the next approach starts from the value
  // reached and converges on its own clock. 0.1 s is 5 of the first's time constants.
  AutomationTimeline cut(0);
  cut.insert({Type::SetValue, 0, 1, 0});
  cut.insert({Type::SetTarget, 0, 0, 0.02});
  cut.insert({Type::SetTarget, 0.1, 0.5f, 0.001});  // 10 tau after 0.1 s: frame 5280, so 5376
  const auto v = renderFrames(cut, 6000);
  EXPECT_NEAR(v[4799], std::exp(-4799 / kRate / 0.02), 1e-7);
  EXPECT_NEAR(v[4801], 0.5 + (std::exp(-5.0) - 0.5) * std::exp(-1 / kRate / 0.001), 1e-6);
  EXPECT_NE(v[5375], 0.5f);
  EXPECT_EQ(v[5376], 0.5f);
}

TEST(AutomationTimeline, SkippedFramesCostNothingButEventsStillCount) {
  AutomationTimeline timeline(0);
  timeline.insert({Type::SetValue, 1.0, 2, 0});
  timeline.insert({Type::SetTarget, 1.0, 0, 0.5});
  float v = timeline.valueAt(static_cast<Frame>(3 * kRate), kRate);  // jump straight to t = 3 s
  EXPECT_NEAR(v, 2 * std::exp(-4.0), 1e-6);
}

// A reader that takes whole approaches (a gain multiplying its input as the curve goes) sees exactly
// the values render() gives, through targets that start, settle, are cut off by events, ramps and
// cancellation inside a quantum, and quanta skipped.
TEST(AutomationTimeline, ApproachesHandedOutGiveTheRenderedValues) {
  auto events = [](AutomationTimeline& t) {
    t.insert({Type::SetValue, 0, 1, 0});
    t.insert({Type::SetTarget, 0.001, 0.2f, 0.004});           // mid-quantum
    t.insert({Type::SetTarget, 0.015, 0, 0.07});               // an envelope's decay
    t.insert({Type::LinearRamp, 0.3, 0.5f, 0, 0.2});           // a ramp governs the frames before it
    t.insert({Type::SetTarget, 0.31, 0, 0.0005});              // settles within a few quanta
    t.insert({Type::SetValue, 0.4, 0.8f, 0});
    t.insert({Type::SetTarget, 0.4, 0.8f, 0.01});              // at its target from the start
    t.insert({Type::SetTarget, 0.45, 1.0f, 0.02});
    t.insert({Type::SetValue, 0.6, 0.2f, 0});
    t.insert({Type::SetTarget, 0.6, 0, 0.005});                // within e^-10 of 0 before ten time constants
  };
  AutomationTimeline rendered(0), handedOut(0);
  events(rendered);
  events(handedOut);
  constexpr std::size_t kQuantum = 128;
  std::size_t approaches = 0;
  for (Frame at = 0; at < static_cast<Frame>(0.7 * kRate); at += kQuantum) {
    if (at / kQuantum % 50 == 7) continue;  // a quantum nobody asked for
    float want[kQuantum], got[kQuantum];
    const bool constant = rendered.render(at, kQuantum, kRate, want);
    AutomationTimeline::Approach run{};
    if (handedOut.approachOver(at, kQuantum, kRate, run)) {
      ++approaches;
      handedOut.approachDone(at + kQuantum, approachTarget(run.target, run.distance, run.decay, got, kQuantum));
      ASSERT_FALSE(constant) << "frame " << at;
    } else if (handedOut.render(at, kQuantum, kRate, got)) {
      std::fill(got + 1, got + kQuantum, got[0]);
    }
    if (constant) std::fill(want + 1, want + kQuantum, want[0]);
    for (std::size_t i = 0; i < kQuantum; ++i) ASSERT_EQ(got[i], want[i]) << "frame " << at + static_cast<Frame>(i);
  }
  EXPECT_GT(approaches, 50u);
}

}  // namespace
}  // namespace kelvane::audio
