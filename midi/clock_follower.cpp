#include "midi/clock_follower.h"

#include <algorithm>
#include <cmath>

namespace kelvane::midi {

namespace {
// Off the line by more than this (s, or this share of an interval when more) is a tempo change.
constexpr double kOffLineSeconds = 0.004;
constexpr double kOffLineShare = 0.15;
}  // namespace

void ClockFollower::fit() {
  const auto n = static_cast<double>(count_);
  if (count_ < 2) return;
  double sumI = 0, sumT = 0, sumII = 0, sumIT = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    const auto x = static_cast<double>(i);
    sumI += x;
    sumT += times_[i];
    sumII += x * x;
    sumIT += x * times_[i];
  }
  const double slope = (n * sumIT - sumI * sumT) / (n * sumII - sumI * sumI);
  if (!(slope > 0)) return;
  interval_ = slope;
  first_ = (sumT - slope * sumI) / n;
}

double ClockFollower::clock(double time) {
  // A line through a handful of stamps is too rough to judge the next by.
  if (count_ >= 6) {
    const double predicted = first_ + static_cast<double>(count_) * interval_;
    const double off = time - predicted;
    if (std::abs(off) > std::max(kOffLineSeconds, kOffLineShare * interval_)) {
      if (++outside_ >= 2) {
        // The clock changed: keep the last clock and this one only.
        times_[0] = times_[count_ - 1];
        count_ = 1;
        outside_ = 0;
      }
    } else {
      outside_ = 0;
    }
  }
  if (count_ == kMostClocks) {
    std::copy(times_.begin() + 1, times_.end(), times_.begin());
    --count_;
  }
  times_[count_++] = time;
  if (count_ < 2) return time;
  fit();
  // While the line rests on few clocks it says little; a single stamp is better than two.
  if (count_ < 4) return time;
  return first_ + static_cast<double>(count_ - 1) * interval_;
}

}  // namespace kelvane::midi
