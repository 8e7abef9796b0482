/*
 * Checks the order in which a timer queue runs its callbacks and which timers it refuses. The
 * clock is simulated: time moves only when a test calls advanceTo with a new time in milliseconds,
 * so nothing sleeps and results are exact.
 */
#include "sequencer/timer_queue.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace kelvane::sequencer {
namespace {

TEST(TimerQueue, RunsDueTimersInTimeOrderAndRepeatsWithoutBurstsAfterAStall) {
  TimerQueue timers;
  std::string log;
  const auto tick = timers.every(25, [&] { log += "t"; });
  timers.once(10, [&] { log += "a"; });
  timers.once(10, [&] { log += "b"; });
  timers.once(0, [&] { log += "0"; });
  timers.advanceTo(50);
  EXPECT_EQ(log, "0abtt");
  log.clear();
  timers.advanceTo(500);  // a stall: one late tick, then the interval counts from now
  EXPECT_EQ(log, "t");
  EXPECT_EQ(timers.nextDue(), 525);
  timers.cancel(tick);
  // Cancelling an id that is already gone must do no harm.
  timers.cancel(tick);
  EXPECT_EQ(timers.pending(), 0u);
}

TEST(TimerQueue, ACallbackMayCancelItsOwnRepeatingTimer) {
  TimerQueue timers;
  int fired = 0;
  TimerQueue::Id id = 0;
  // The lambda captures id by reference because every() returns it only after the lambda is made.
  id = timers.every(10, [&] {
    if (++fired == 2) timers.cancel(id);
  });
  for (double t = 1; t <= 100; ++t) timers.advanceTo(t);
  EXPECT_EQ(fired, 2);
}

TEST(TimerQueue, RefusesIntervalsThatNeverMoveTime) {
  TimerQueue timers;
  EXPECT_THROW(timers.every(0, [] {}), std::invalid_argument);
  EXPECT_THROW(timers.once(std::numeric_limits<double>::quiet_NaN(), [] {}), std::invalid_argument);
}

}  // namespace
}  // namespace kelvane::sequencer
