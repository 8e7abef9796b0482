#pragma once
// Follows an incoming MIDI clock (24 a quarter note): where its clocks fall on the audio clock
// and the tempo they beat. Each clock's arrival is only as exact as its stamp (through JACK, the
// cycle it came in), so the follower fits a straight line to the recent clocks and places them on
// it: a steady clock comes out steadier than its stamps. When clocks leave the line for two in a row
// (a tempo change), the fit starts again from them, so a new tempo is taken up within a beat.
// Pure: times in, times out.
#include <array>
#include <cstddef>

namespace kelvane::midi {

class ClockFollower {
 public:
  static constexpr std::size_t kMostClocks = 96;  // four beats

  // A clock stamped `time` (s); returns where it falls on the fitted line.
  double clock(double time);
  // Forgets the clocks (Start, Continue, a lost clock).
  void restart() { count_ = 0; outside_ = 0; }

  // Seconds between clocks, by the fit; 0 until two clocks have come.
  double interval() const { return interval_; }
  double bpm() const { return interval_ > 0 ? 60 / (24 * interval_) : 0; }
  std::size_t clocksInFit() const { return count_; }

 private:
  void fit();

  std::array<double, kMostClocks> times_{};  // the last clocks' stamps, oldest first
  std::size_t count_ = 0;
  int outside_ = 0;  // clocks in a row off the line
  double interval_ = 0, first_ = 0;  // the line: clock i of times_ at first_ + i * interval_
};

}  // namespace kelvane::midi
