// The live transport on a clock the test controls (see live_rig.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "instruments/metal_list.h"
#include "live_rig.h"
#include "onsets.h"
#include "render_kept_up.h"
#include "sequencer/errors.h"

namespace kelvane::live_test {
namespace {

// Makes the live context with a silent run and leaves the clock at `ms`, so that the next START
// happens at an audio time well past 0.
void warmUpTo(LiveRig& rig, double ms) {
  rig.transport.toggleTransport();
  rig.transport.toggleTransport();
  rig.advanceTo(ms);
}

TEST(Transport, StartSchedulesTheFirstStepAtOnceAndTheSecondByTheFirstTickPastItsThreshold) {
  LiveRig rig;
  warmUpTo(rig, 1000);
  setEveryStep(rig.song, 0, "RS");
  const double t = rig.audioTime();

  rig.transport.toggleTransport();
  // Step 0 was built at once, 50 ms ahead; step 1 (at t + 0.175) is not yet within the look-ahead.
  EXPECT_EQ(rig.transport.liveCursor().step, 1);
  EXPECT_DOUBLE_EQ(rig.transport.liveCursor().time, t + START_LEAD + 0.125);
  EXPECT_EQ(rig.runningShown, (std::vector<bool>{true, false, true}));

  // Ticks come every 25 ms after START. Step 1 must be built by the first tick at which the audio
  // clock has passed t + 0.075, and not before.
  bool shouldBeBuilt = false;
  rig.walkTo(1200, [&] {
    const double now = rig.timers.now();
    if (std::fmod(now - 1000, 25) == 0 && rig.audioTime() > t + 0.075) shouldBeBuilt = true;
    EXPECT_EQ(rig.transport.liveCursor().step >= 2, shouldBeBuilt) << "at " << now << " ms";
  });
  EXPECT_TRUE(shouldBeBuilt);

  // The notes sound from their steps' frames (an envelope starting at 0 makes the first sample silent).
  EXPECT_NEAR(rig.firstSound(t), LiveRig::frameAt(t + 0.05), 1);
  EXPECT_NEAR(rig.firstSound(t + 0.17), LiveRig::frameAt(t + 0.175), 1);
  // Each light comes on when its step sounds (to within a quantum of the audio clock), and says
  // when that was on the audio clock.
  const auto lit = rig.lightsAfter(1000);
  ASSERT_GE(lit.size(), 2u);
  EXPECT_EQ(lit[0].step, 0);
  EXPECT_NEAR(lit[0].ms, 1050, 3);
  EXPECT_DOUBLE_EQ(lit[0].stepTime, t + START_LEAD);
  EXPECT_EQ(lit[1].step, 1);
  EXPECT_NEAR(lit[1].ms, 1175, 3);
  EXPECT_DOUBLE_EQ(lit[1].stepTime, t + START_LEAD + 0.125);
}

TEST(Transport, StopClearsTheLightsWhileNotesAlreadyScheduledRingOut) {
  LiveRig rig;
  setEveryStep(rig.song, 0, "RS");
  rig.transport.toggleTransport();
  rig.advanceTo(400);
  const double stoppedAt = rig.audioTime();
  const double lastScheduled = rig.transport.liveCursor().time - 0.125;
  ASSERT_GT(lastScheduled, stoppedAt) << "the look-ahead should have built a step beyond the STOP";

  rig.transport.toggleTransport();
  ASSERT_FALSE(rig.lights.empty());
  EXPECT_EQ(rig.lights.back().step, -1);
  EXPECT_EQ(rig.runningShown.back(), false);
  rig.advanceTo(1500);

  EXPECT_TRUE(rig.lightsAfter(400).empty()) << "a highlight timed before STOP lit after it";
  EXPECT_GT(rig.peak(lastScheduled, lastScheduled + 0.02), 0.01f) << "the step scheduled before STOP was cut";
  EXPECT_EQ(rig.peak(lastScheduled + 0.5, 1.5), 0.0f) << "steps were scheduled after STOP";
  EXPECT_FALSE(rig.transport.running());
}

TEST(Transport, StopThenStartWithin100msBeginsAgainAtStepZeroAndNoOldLightShows) {
  LiveRig rig;
  setEveryStep(rig.song, 0, "RS");
  rig.transport.toggleTransport();
  rig.advanceTo(355);  // the tick at 350 ms built the step at 0.425 s, whose light is due at 425 ms
  ASSERT_EQ(rig.transport.liveCursor().step, 4);
  rig.transport.toggleTransport();
  rig.advanceTo(400);
  const double t2 = rig.audioTime();
  rig.transport.toggleTransport();

  const StepCursor& cursor = rig.transport.liveCursor();
  EXPECT_EQ(cursor.step, 1);
  EXPECT_EQ(cursor.bar, 0);
  EXPECT_DOUBLE_EQ(cursor.time, t2 + START_LEAD + 0.125);

  rig.advanceTo(700);
  const auto lit = rig.lightsAfter(355);
  ASSERT_FALSE(lit.empty());
  EXPECT_EQ(lit[0].step, 0) << "the new run must light step 0 first, not the old run's step";
  EXPECT_NEAR(lit[0].ms, 450, 3);
  // The old run's last note, built before STOP, still sounds.
  EXPECT_NEAR(rig.firstSound(0.42), LiveRig::frameAt(0.425), 1);
}

TEST(Transport, MasterVolumeSetBeforeTheFirstStartIsTakenWithoutAGlide) {
  LiveRig rig;
  rig.transport.setMasterVolume(0.3);
  EXPECT_EQ(rig.transport.masterGain(), nullptr);
  rig.transport.toggleTransport();
  ASSERT_NE(rig.transport.masterGain(), nullptr);
  EXPECT_FLOAT_EQ(rig.transport.masterGain()->gain().value(), 0.3f);

  // The same quiet, noise-free note (no limiting, same samples in every context) at the default volume and at 0.3: the one at 0.3 is 0.3 / 0.8
  // as loud from the first step on; a glide down from 0.8 would leave it 1 % louder there.
  LiveRig loud;
  for (LiveRig* r : {&rig, &loud}) {
    setRow(r->song, 0, "RS", {0});
    r->song.kit["RS"].level = 0.3;
  }
  rig.transport.toggleTransport();
  rig.transport.toggleTransport();  // a new run, at the same audio time, now with the note
  loud.transport.toggleTransport();
  rig.advanceTo(100);
  loud.advanceTo(100);
  ASSERT_GT(loud.peak(0.05, 0.06), 0.01f);
  EXPECT_NEAR(rig.peak(0.05, 0.06) / loud.peak(0.05, 0.06), 0.3 / 0.8, 0.001);
}

TEST(Transport, VolumeZeroSilencesTheOutputWhileTheStepsStillLight) {
  LiveRig rig;
  setEveryStep(rig.song, 0, "RS");
  rig.transport.toggleTransport();
  rig.advanceTo(300);
  rig.transport.setMasterVolume(0);
  const double changedAt = rig.audioTime();
  rig.advanceTo(1300);

  EXPECT_GT(rig.peak(0.05, changedAt), 0.01f);
  EXPECT_LT(rig.peak(changedAt + 0.1, 1.3), 1e-4f);
  EXPECT_GE(rig.lightsAfter(400).size(), 7u);
  EXPECT_TRUE(rig.transport.running());
}

TEST(Transport, UnderVariationABEveryRunBeginsWithPatternA) {
  LiveRig rig;
  rig.song.bpm = 300;  // a bar lasts 0.8 s
  rig.song.variation = "AB";
  setRow(rig.song, 0, "RS", {0});  // pattern A sounds on its first step; pattern B is empty
  rig.transport.toggleTransport();
  rig.advanceTo(1000);  // the run is in its second bar (pattern B) from 0.85 s
  ASSERT_EQ(rig.transport.liveCursor().bar, 1);
  rig.transport.toggleTransport();
  rig.advanceTo(1050);
  const double t2 = rig.audioTime();
  rig.transport.toggleTransport();
  rig.advanceTo(1300);

  EXPECT_EQ(rig.peak(0.85, 1.0), 0.0f) << "the first run's second bar should play the empty pattern B";
  EXPECT_NEAR(rig.firstSound(0.85), LiveRig::frameAt(t2 + 0.05), 1) << "the second run did not begin with pattern A";
}

// Each light carries the pattern its step was played from, decided when the step was scheduled: A
// and B bar by bar under "AB", and B from the first step scheduled after a change to "B".
TEST(Transport, EachLightSaysWhichPatternItsStepPlays) {
  LiveRig rig;
  rig.song.bpm = 300;  // a bar lasts 0.8 s
  rig.song.variation = "AB";
  rig.transport.toggleTransport();
  rig.advanceTo(2500);  // three bars and a part
  const auto lit = rig.lightsAfter(0);
  ASSERT_EQ(rig.patternsShown.size(), lit.size());
  ASSERT_GE(lit.size(), 48u);
  for (std::size_t i = 0; i < 48; ++i) {
    EXPECT_EQ(rig.patternsShown[i], static_cast<int>((i / 16) % 2)) << "light " << i << " (step " << lit[i].step << ")";
  }
  // The steps already scheduled keep their pattern; the rest follow the change.
  const std::size_t before = rig.patternsShown.size();
  rig.song.variation = "B";
  rig.advanceTo(3500);
  ASSERT_GT(rig.patternsShown.size(), before + 4);
  EXPECT_TRUE(std::all_of(rig.patternsShown.begin() + static_cast<long>(before) + 2, rig.patternsShown.end(),
                          [](int p) { return p == 1; }));
}

// An audition plays the instrument once, now, through the live chain, whether or not the
// transport runs, and lights nothing.
TEST(Transport, AuditionPlaysOneNoteOfTheInstrumentAsTheSongSetsItWhileStopped) {
  LiveRig rig;
  EXPECT_EQ(rig.transport.audition("BD"), "BD");
  EXPECT_FALSE(rig.transport.running());
  rig.advanceTo(400);
  EXPECT_NEAR(rig.firstSound(0), LiveRig::frameAt(AUDITION_LEAD), 1);
  EXPECT_GT(rig.peak(0, 0.4), 0.05f);
  EXPECT_TRUE(rig.lights.empty());

  // The alternate voice when it is switched on; the song's level, so level 0 is silent.
  rig.song.alt["LT"] = true;
  EXPECT_EQ(rig.transport.audition("LT"), "LC");
  rig.song.kit.at("SD").level = 0;
  const double t = rig.audioTime();
  rig.advanceTo(600);
  EXPECT_GT(rig.peak(t, t + 0.1), 0.0f);
  rig.advanceTo(2000);  // everything rings out
  const double quiet = rig.audioTime();
  rig.transport.audition("SD");
  rig.advanceTo(2400);
  EXPECT_EQ(rig.peak(quiet, quiet + 0.35), 0.0f);

  // The same note while running, beside the pattern.
  rig.transport.toggleTransport();
  EXPECT_EQ(rig.transport.audition("CB"), "CB");
  EXPECT_TRUE(rig.transport.running());

  EXPECT_THROW(rig.transport.audition("AC"), std::invalid_argument);
  rig.song.kit.erase("CY");
  EXPECT_THROW(rig.transport.audition("CY"), SongError);
}

TEST(Transport, AMetalEntryThatIsNotANumberSkipsOnlyTheHatsWithOneWarningUntilItIsPutRight) {
  LiveRig rig;
  setEveryStep(rig.song, 0, "CH");
  setRow(rig.song, 0, "RS", {0});
  std::vector<double> broken = rig.metalList.snapshot();
  broken[2] = std::numeric_limits<double>::quiet_NaN();
  rig.metalList.replace(broken);
  ::testing::internal::CaptureStderr();
  rig.transport.toggleTransport();
  rig.advanceTo(2300);  // more than a bar: every hat failed
  rig.metalList.replace({audio::METAL_HZ.begin(), audio::METAL_HZ.end()});
  rig.advanceTo(3000);
  const std::string warnings = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(rig.transport.running());
  const auto lit = rig.lightsAfter(0);
  ASSERT_GE(lit.size(), 23u);
  for (std::size_t i = 0; i < lit.size(); ++i) EXPECT_EQ(lit[i].step, static_cast<int>(i % 16)) << "light " << i;
  EXPECT_GT(rig.peak(0.05, 0.1), 0.01f) << "the rim shot of the first step";
  EXPECT_EQ(rig.peak(0.2, 2.05), 0.0f) << "a hat sounded while its bank could not be built";
  EXPECT_GT(rig.peak(2.5, 3.0), 0.01f) << "the hats did not come back";
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
  EXPECT_NE(warnings.find("skipping notes that cannot be built (CH on step 1: TypeError"), std::string::npos)
      << warnings;
}

TEST(Transport, MasterVolumeOutsideZeroToOneIsRefusedAndChangesNothing) {
  LiveRig rig;
  for (double bad : {-0.1, 1.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(rig.transport.setMasterVolume(bad), std::invalid_argument) << bad;
    EXPECT_EQ(rig.transport.masterVolume(), DEFAULT_MASTER_VOLUME);
  }
}

TEST(Transport, ASongThatCannotBeScheduledFailsTheTickAndTheTransportCanStillStop) {
  LiveRig rig;
  rig.song.patterns[0].erase("SD");
  EXPECT_THROW(rig.transport.toggleTransport(), SongError);
  EXPECT_FALSE(rig.transport.running());
  rig.song.patterns[0]["SD"] = {};
  rig.transport.toggleTransport();
  EXPECT_TRUE(rig.transport.running());
}

// The context renders on its own thread (the null output at real-time pace) while ticks and
// lights run here on a steady clock, as in a program.
// The output's rate changed under a running transport: play moves to a new context and goes on
// from the first step that had not begun, each step heard and lit once, in order.
TEST(Transport, ARenewedContextGoesOnFromTheNextStepWithNoneLostOrDoubled) {
  LiveRig rig;
  setEveryStep(rig.song, 0, "RS");
  rig.transport.toggleTransport();
  rig.advanceTo(1010);  // between steps, with the next one already scheduled
  const double clockBefore = rig.audioTime();
  rig.transport.renewContext();
  EXPECT_LT(rig.audioTime(), clockBefore) << "the context was not made anew";
  rig.advanceTo(2500);

  std::vector<int> steps;
  for (const auto& light : rig.lights)
    if (light.step >= 0) steps.push_back(light.step);
  ASSERT_GE(steps.size(), 18u);
  for (std::size_t i = 1; i < steps.size(); ++i)
    EXPECT_EQ(steps[i], (steps[i - 1] + 1) % STEPS) << "light " << i << ": a step lost or doubled";
  // One rim shot per lit step (the rig's samples run on across both contexts), the last one still to be lit
  // at most.
  const auto onsets = findOnsets(rig.rendered, 0.01f, 2400);
  EXPECT_GE(onsets.size(), steps.size());
  EXPECT_LE(onsets.size(), steps.size() + 1);
}

TEST(Transport, RunsAgainstARealRenderThread) {
  Song song = defaultSong();
  setEveryStep(song, 0, "CH");
  song.bpm = 300;
  TimerQueue timers;
  std::vector<int> lit;
  Transport transport(song, timers, {.lightStep = [&](int step, double) { lit.push_back(step); }, .showRunning = {}});
  using Clock = std::chrono::steady_clock;
  const auto begin = Clock::now();
  auto nowMs = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - begin).count(); };
  transport.toggleTransport();
  // Until the audio clock has run half a second, however slowly a busy machine lets it; the
  // deadline only ends a hung run.
  while (transport.liveContext()->currentTime() <= 0.5 && nowMs() < 60'000) {
    timers.advanceTo(nowMs());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  transport.toggleTransport();
  const audio::RenderTimingReport timing = transport.liveContext()->output().renderTiming();
  EXPECT_EQ(renderFault(timing.quanta, timing.overBudget, timing.waits), "") << timing.describe();
  ASSERT_GE(lit.size(), 6u);
  for (std::size_t i = 0; i + 1 < lit.size(); ++i) EXPECT_EQ(lit[i], static_cast<int>(i)) << "lights out of order";
  EXPECT_EQ(lit.back(), -1);
  EXPECT_GT(transport.liveContext()->currentTime(), 0.5);
}

}  // namespace
}  // namespace kelvane::live_test
