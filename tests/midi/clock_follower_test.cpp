// The clock follower on stamps as JACK gives them: each clock stamped at the start of the
// 256-frame cycle it arrived in (up to 5.3 ms early), at steady tempos and across a jump.
#include "midi/clock_follower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {
using kelvane::midi::ClockFollower;

constexpr double kCycle = 256.0 / 48000;

double stampOf(double time) { return std::floor(time / kCycle) * kCycle; }

struct Segment {
  double bpm;
  int clocks;
};

// Feeds the segments' clocks (the first at 0.1234 s); returns how far each placed clock is from
// its true time, ms, and the follower's tempo at the end.
std::vector<double> follow(const std::vector<Segment>& segments, double& bpmAtEnd) {
  ClockFollower follower;
  std::vector<double> errors;
  double time = 0.1234;
  for (const Segment& segment : segments) {
    for (int i = 0; i < segment.clocks; ++i) {
      errors.push_back((follower.clock(stampOf(time)) - time) * 1000);
      time += 60 / segment.bpm / 24;
    }
  }
  bpmAtEnd = follower.bpm();
  return errors;
}

// The worst error over clocks [from, to), ms, against the cycle's own offset (the stamps' constant
// lateness is the same for every clock: half a cycle on average, early).
double worstSpread(const std::vector<double>& errors, std::size_t from, std::size_t to) {
  double lo = 1e9, hi = -1e9;
  for (std::size_t i = from; i < to; ++i) {
    lo = std::min(lo, errors[i]);
    hi = std::max(hi, errors[i]);
  }
  return hi - lo;
}

TEST(ClockFollower, PlacesClocksOnTheirGridFinerThanTheStamps) {
  for (const double bpm : {100.0, 140.0, 60.0, 240.0}) {
    double end = 0;
    const auto errors = follow({{bpm, 24 * 16}}, end);
    // Once the fit holds four beats the placed clocks spread well under the stamps' 5.3 ms.
    EXPECT_LT(worstSpread(errors, 96, errors.size()), 1.0) << bpm;
    EXPECT_NEAR(end, bpm, bpm * 0.002) << bpm;
  }
}

TEST(ClockFollower, TakesUpATempoJumpWithinABeat) {
  for (const auto& [from, to] : {std::pair{100.0, 140.0}, std::pair{140.0, 100.0}}) {
    double afterABeat = 0, end = 0;
    follow({{from, 24 * 8}, {to, 24}}, afterABeat);
    EXPECT_NEAR(afterABeat, to, to * 0.01) << from << " -> " << to;
    const auto errors = follow({{from, 24 * 8}, {to, 24 * 12}}, end);
    EXPECT_LT(worstSpread(errors, 24 * 8 + 48, errors.size()), 1.0) << from << " -> " << to;
    EXPECT_NEAR(end, to, to * 0.002);
  }
}

}  // namespace
