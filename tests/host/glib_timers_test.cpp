// The transport's timers on the GLib main loop, run on this thread's default main context.
#include "host/shell/gtk/glib_timers.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::shell::gtk {
namespace {

// Runs the default main context for `ms` milliseconds.
void runFor(int ms) {
  // GLib's monotonic clock counts microseconds, hence the factor of 1000.
  const gint64 end = g_get_monotonic_time() + gint64{ms} * 1000;
  while (g_get_monotonic_time() < end) {
    // FALSE makes each iteration return at once, so this runs whatever is due. The short sleep
    // after it keeps the wait from spinning.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(500);
  }
}

// The timers are set in the order a, b, c with delays of 30, 10 and 0 ms, so "cba" shows that the
// delay decides, not the order of the calls.
TEST(GlibTimers, OneShotsFireOnceInTheOrderTheyFallDue) {
  GlibTimers timers;
  std::string fired;
  timers.once(30, [&] { fired += 'a'; });
  timers.once(10, [&] { fired += 'b'; });
  timers.once(0, [&] { fired += 'c'; });
  EXPECT_EQ(timers.pending(), 3u);
  runFor(80);
  EXPECT_EQ(fired, "cba");
  EXPECT_EQ(timers.pending(), 0u);
}

TEST(GlibTimers, ARepeatingTimerRunsUntilItCancelsItselfAndAThrowingCallbackStopsNothing) {
  GlibTimers timers;
  int ticks = 0;
  GlibTimers::Id id = 0;
  // The callback captures `id` by reference, since its value is known only after every() returns.
  // It runs no earlier than runFor, when `id` has been set.
  id = timers.every(5, [&] {
    // The third tick cancels its own timer while it is running and then throws like the two before
    // it.
    if (++ticks == 3) timers.cancel(id);
    throw std::runtime_error("this tick failed (expected by the test)");
  });
  runFor(80);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(timers.pending(), 0u);
}

TEST(GlibTimers, CancelledTimersAndThoseOfATornDownOwnerNeverFire) {
  std::vector<int> fired;
  GlibTimers kept;
  kept.cancel(kept.once(5, [&] { fired.push_back(1); }));
  kept.cancel(12345);  // unknown: nothing happens
  {
    GlibTimers gone;
    gone.every(5, [&] { fired.push_back(2); });
    gone.once(5, [&] { fired.push_back(3); });
  }
  GlibTimers cleared;
  cleared.every(5, [&] { fired.push_back(4); });
  cleared.cancelAll();
  runFor(40);
  EXPECT_TRUE(fired.empty());
}

}  // namespace
}  // namespace kelvane::shell::gtk
