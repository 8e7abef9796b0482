// The render thread's account: percentiles from the fixed histogram, and wall time told apart from
// CPU time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "audio/outputs/render_timing.h"
#include "audio/outputs/time_histogram.h"

namespace kelvane::audio {
namespace {

TEST(TimeHistogram, QuantilesAreTheUpperEdgesOfTheirBins) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::int64_t, int>> recorded;  // (nanoseconds, times)
    double fraction;
    double seconds;
  };
  const std::vector<Case> cases = {
      {"nothing recorded", {}, 0.5, 0},
      {"a median among 1 µs bins", {{100'400, 999}, {3'000'000, 1}}, 0.5, 101e-6},
      {"one slow quantum in 1000 is beyond p99.9", {{100'400, 999}, {3'000'000, 1}}, 0.999, 101e-6},
      {"two slow quanta in 1000 reach it", {{100'400, 998}, {3'000'000, 2}}, 0.999, 3001e-6},
      {"10 µs bins from 4 ms", {{12'345'000, 10}}, 0.5, 12350e-6},
      {"100 µs bins from 40 ms", {{50'000'000, 10}}, 0.5, 50100e-6},
      {"the last bin holds everything longer", {{5'000'000'000, 3}}, 0.999, 0.4},
      {"the worst is the whole", {{1'000, 5}, {2'500, 5}}, 1.0, 3e-6},
  };
  for (const Case& c : cases) {
    TimeHistogram histogram;
    for (const auto& [ns, times] : c.recorded)
      for (int i = 0; i < times; ++i) histogram.record(ns);
    EXPECT_NEAR(histogram.quantileSeconds(c.fraction), c.seconds, 1e-9) << c.what;
  }
}

TEST(RenderTiming, WallTimeCountsWhatCpuTimeLeavesOut) {
  // A quantum that sleeps takes its time on the clock but next to none of the processor's; one
  // that computes takes both.
  RenderTiming timing(0.1);
  timing.beginQuantum();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  timing.endQuantum();
  timing.beginQuantum();
  volatile double x = 0;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(5); std::chrono::steady_clock::now() < end;)
    x = x + 1;
  timing.endQuantum();
  const RenderTimingReport report = timing.report();
  EXPECT_EQ(report.quanta, 2u);
  EXPECT_GE(report.worstWallSeconds, 0.020);
  EXPECT_GE(report.p999WallSeconds, report.worstWallSeconds);  // an upper edge, at or above it
  EXPECT_LT(report.medianCpuSeconds, 0.005) << "the sleeping quantum is the faster by CPU time";
  EXPECT_GE(report.waits + report.pagingWaits, 1u) << "the sleep is a wait";
  EXPECT_NE(report.describe().find("; wall time per quantum median "), std::string::npos) << report.describe();
}

}  // namespace
}  // namespace kelvane::audio
