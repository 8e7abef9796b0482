#pragma once
// Timers on a clock the owner moves: advanceTo(now) runs every timer due by then, in order of due
// time (ties in order of creation). A test moves the clock by hand; a terminal program moves it
// with a steady clock and sleeps until nextDue().
#include <map>
#include <optional>
#include <utility>

#include "sequencer/timers.h"

namespace kelvane::sequencer {

class TimerQueue : public Timers {
 public:
  explicit TimerQueue(double nowMs = 0) : now_(nowMs) {}

  Id every(double intervalMs, std::function<void()> callback) override;
  Id once(double delayMs, std::function<void()> callback) override;
  void cancel(Id id) override;

  // Moves the clock to `nowMs` (never backwards), running what falls due on the way. A repeating
  // timer that fell behind fires once and then keeps its interval from now: no burst to catch up.
  void advanceTo(double nowMs);
  double now() const { return now_; }
  // When the next timer is due, if any.
  std::optional<double> nextDue() const;
  std::size_t pending() const { return timers_.size(); }

 private:
  struct Timer {
    double interval;  // 0 for a one-shot
    std::function<void()> callback;
  };
  using Key = std::pair<double, Id>;  // due time, then creation order

  Id add(double delayMs, double intervalMs, std::function<void()> callback);

  double now_;
  Id nextId_ = 1;
  std::map<Key, Timer> timers_;
  std::map<Id, double> dueOf_;
};

}  // namespace kelvane::sequencer
