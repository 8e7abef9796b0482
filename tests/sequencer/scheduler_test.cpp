// The step scheduler: timing, which notes each step builds, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio/webaudio/errors.h"
#include "instruments/random_source.h"
#include "tests/instruments/render_probe.h"
#include "sequencer/errors.h"
#include "sequencer/step_scheduler.h"

namespace kelvane::sequencer {
namespace {

struct Step {
  int step;
  double time;
};

struct Schedule {
  std::shared_ptr<audio::OfflineAudioContext> context = testing::offlineContext(6);
  StepCursor cursor;
  std::vector<Step> steps;

  void schedule(const Song& song, double horizon) {
    scheduleSteps(*context, context->destination(), song, cursor, horizon,
                  [this](int step, double time) { steps.push_back({step, time}); });
  }
  std::size_t nodes() const { return context->renderNodeCount() - 1; }
};

Song with(std::initializer_list<std::pair<const char*, std::vector<int>>> rows, std::size_t pattern = 0) {
  Song song = defaultSong();
  for (const auto& [track, steps] : rows)
    for (int s : steps) song.patterns[pattern][track][static_cast<std::size_t>(s)] = true;
  return song;
}

TEST(StepScheduler, AtOneHundredTwentyBpmABarOfSixteenStepsEndsAtTwoSeconds) {
  Schedule run;
  run.schedule(defaultSong(), 2.0);
  ASSERT_EQ(run.steps.size(), 16u);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(run.steps[k].step, k);
    EXPECT_DOUBLE_EQ(run.steps[k].time, 0.125 * k);
  }
  EXPECT_EQ(run.cursor.step, 0);
  EXPECT_EQ(run.cursor.bar, 1);
  EXPECT_DOUBLE_EQ(run.cursor.time, 2.0);

  // A horizon at or below the cursor schedules nothing; a step at the horizon waits for the next call.
  run.schedule(defaultSong(), 2.0);
  run.schedule(defaultSong(), 1.0);
  EXPECT_EQ(run.steps.size(), 16u);
  run.schedule(defaultSong(), 2.0000001);
  EXPECT_EQ(run.steps.size(), 17u);
  EXPECT_EQ(run.cursor.step, 1);
}

// Swing moves the second sixteenth of each eighth: at 66 % and 120 bpm every even-numbered step
// is 0.16 x two steps (40 ms) late; the odd ones and the bar stay on the grid.
TEST(StepScheduler, SwingDelaysEverySecondSixteenthBySwingPercentOfAnEighth) {
  for (const double swing : {50.0, 66.0, 75.0}) {
    Song song = defaultSong();
    song.swing = swing;
    Schedule run;
    run.schedule(song, 2.0);
    ASSERT_EQ(run.steps.size(), 16u);
    for (int k = 0; k < 16; ++k)
      EXPECT_NEAR(run.steps[k].time, 0.125 * k + (k % 2 == 1 ? (swing - 50) / 100 * 0.25 : 0), 1e-12)
          << "swing " << swing << ", step " << k + 1;
    EXPECT_DOUBLE_EQ(run.cursor.time, 2.0);
  }
}

TEST(StepScheduler, ATempoChangeAltersTheIntervalAfterTheNextStep) {
  Schedule run;
  Song song = defaultSong();
  run.schedule(song, 0.3);  // steps 0, 1, 2; step 3 is fixed at 0.375
  song.bpm = 60;            // 0.25 s a step from here
  run.schedule(song, 1.0);
  const std::vector<double> times = {0, 0.125, 0.25, 0.375, 0.625, 0.875};
  ASSERT_EQ(run.steps.size(), times.size());
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_DOUBLE_EQ(run.steps[i].time, times[i]);
  EXPECT_DOUBLE_EQ(stepDuration(300), 0.05);
  EXPECT_DOUBLE_EQ(stepDuration(30), 0.5);
}

// The claves (rim shot with its switch on) are a plain decaying sine: their peak shows the accent.
std::vector<float> render(const Song& song, double seconds) {
  Schedule run;
  audio::seedRandom(*run.context, 3);
  run.schedule(song, seconds);
  return testing::renderAll(*run.context);
}

TEST(StepScheduler, VariationChoosesThePatternAndItsAccentRowBarByBar) {
  Song song = with({{"RS", {0}}});
  song.patterns[1]["RS"][0] = true;
  song.patterns[1]["AC"][0] = true;
  song.alt["RS"] = true;
  const double plain = 0.45 * 0.64;  // claves peak at level 0.8
  struct Case {
    const char* variation;
    std::vector<double> barPeaks;
  };
  for (const Case& c : {Case{"AB", {plain, plain * 1.5, plain}}, Case{"B", {plain * 1.5, plain * 1.5, plain * 1.5}},
                        Case{"A", {plain, plain, plain}}, Case{"ab", {plain, plain, plain}}}) {
    song.variation = c.variation;
    const auto samples = render(song, 4.01);
    for (int bar = 0; bar < static_cast<int>(c.barPeaks.size()); ++bar)
      EXPECT_NEAR(testing::peak(samples, 2.0 * bar, 2.0 * bar + 0.1), c.barPeaks[static_cast<std::size_t>(bar)], 0.02 * plain)
          << c.variation << " bar " << bar;
  }
}

TEST(StepScheduler, AlternateVoicesPlayWithTheirInstrumentsKnobs) {
  struct Case {
    const char* instrument;
    bool alt;
    double hz;          // at tuning 1, 0.2 octave up
    double from, to;    // after the toms' pitch sweep, before the note ends
  };
  for (const Case& c : {Case{"LT", false, 95 * std::pow(2, 0.2), 0.3, 0.6},
                        Case{"LT", true, 185 * std::pow(2, 0.2), 0.02, 0.27},
                        Case{"HT", true, 350 * std::pow(2, 0.2), 0.02, 0.27}}) {
    Song song = with({{c.instrument, {0}}});
    song.kit[c.instrument].tuning = 1;
    song.alt[c.instrument] = c.alt;
    EXPECT_NEAR(testing::frequencyBetween(render(song, 0.1), c.from, c.to), c.hz, 0.003 * c.hz) << c.instrument;
  }
  // A switch on an instrument without an alternate voice changes nothing.
  Song bass = with({{"BD", {0}}});
  const auto plain = render(bass, 0.1);
  bass.alt["BD"] = true;
  EXPECT_EQ(render(bass, 0.1), plain);
}

TEST(StepScheduler, StepNotesAreBuiltInInstrumentOrderSoAClosedHatCutsTheOpenHatOfItsStep) {
  const auto samples = render(with({{"OH", {0}}, {"CH", {0}}}), 0.1);
  EXPECT_GT(testing::peak(samples, 0, 0.05), 0.1f);
  EXPECT_LT(testing::peak(samples, 0.12), 1e-6f);  // an open hat would ring until 0.56 s
}

TEST(StepScheduler, AnAccentedStepWithoutInstrumentsBuildsNothing) {
  Schedule run;
  run.schedule(with({{"AC", {0, 1, 2, 3}}}), 2);
  EXPECT_EQ(run.nodes(), 0u);
  EXPECT_EQ(run.steps.size(), 16u);
}

TEST(StepScheduler, GivenAFailureHandlerANoteTheEngineRefusesIsSkippedAndTheStepsGoOn) {
  Song song = with({{"BD", {0, 4}}, {"SD", {0, 4}}, {"CH", {0, 2}}});
  song.kit["SD"].tone = std::nan("");  // its envelope peaks are then not numbers
  Schedule run;
  std::vector<std::pair<std::string, int>> failed;
  scheduleSteps(*run.context, run.context->destination(), song, run.cursor, 1.0,
                [&](int step, double time) { run.steps.push_back({step, time}); },
                [&](std::string_view voice, int step, const std::exception& error) {
                  EXPECT_NE(std::string(error.what()).find("TypeError"), std::string::npos) << error.what();
                  failed.emplace_back(voice, step);
                });
  EXPECT_EQ(failed, (std::vector<std::pair<std::string, int>>{{"SD", 0}, {"SD", 4}}));
  EXPECT_EQ(run.steps.size(), 8u);
  EXPECT_EQ(run.cursor.step, 8);
  // Both bass drums and both closed hats were built after the snares failed.
  const auto samples = testing::renderAll(*run.context);
  EXPECT_GT(testing::peak(samples, 0.5, 0.51), 0.1f);
  EXPECT_GT(testing::peak(samples, 0.25, 0.26), 0.01f);

  // What the song lacks is not a note's failure: it still stops the schedule.
  song.kit.erase("BD");
  auto fresh = testing::offlineContext(1);
  StepCursor cursor;
  EXPECT_THROW(scheduleSteps(*fresh, fresh->destination(), song, cursor, 1.0, {},
                             [](std::string_view, int, const std::exception&) {}),
               SongError);
}

TEST(StepScheduler, AFailureKeepsTheNotesBuiltAndLeavesTheCursorOnTheFailingStep) {
  struct Case {
    std::string name;
    void (*spoil)(Song&);
    int failingStep;
    std::size_t nodesLeft;  // bass drums (5 nodes) and snares (7) built before the failure
  };
  const std::vector<Case> cases = {
      {"no kit entry for a sounding instrument", [](Song& s) { s.kit.erase("SD"); }, 2, 15},
      {"no pattern B under variation B", [](Song& s) { s.variation = "B"; s.patterns.resize(1); }, 0, 0},
      {"no pattern B in bar 1 under AB", [](Song& s) { s.variation = "AB"; s.patterns.resize(1); }, 0, 22},
      {"no accent row", [](Song& s) { s.patterns[0].erase("AC"); }, 0, 0},
      {"no row for an instrument", [](Song& s) { s.patterns[0].erase("HT"); }, 0, 5},
      // Caught before the snare's note is begun: nothing of it is built.
      {"a kit entry without a level", [](Song& s) { s.kit["SD"].level = std::nan(""); }, 2, 15},
      {"a tempo of zero", [](Song& s) { s.bpm = 0; }, 0, 5},
      {"a negative tempo", [](Song& s) { s.bpm = -120; }, 0, 5},
      {"a tempo that is not a number", [](Song& s) { s.bpm = std::nan(""); }, 0, 5},
      {"an infinite tempo", [](Song& s) { s.bpm = std::numeric_limits<double>::infinity(); }, 0, 5},
  };
  for (const Case& c : cases) {
    Song song = with({{"BD", {0, 1, 2}}, {"SD", {2}}});
    c.spoil(song);
    Schedule run;
    EXPECT_THROW(run.schedule(song, 2.5), SongError) << c.name;
    const int failingBar = c.name.find("bar 1") != std::string::npos ? 1 : 0;
    EXPECT_EQ(run.cursor.step, c.failingStep) << c.name;
    EXPECT_EQ(run.cursor.bar, failingBar) << c.name;
    EXPECT_DOUBLE_EQ(run.cursor.time, failingBar * 2.0 + 0.125 * c.failingStep) << c.name;
    EXPECT_EQ(run.nodes(), c.nodesLeft) << c.name;
  }
}

}  // namespace
}  // namespace kelvane::sequencer
