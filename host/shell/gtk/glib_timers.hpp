#pragma once
// The transport's timers on the GLib main loop: its 25 ms ticks and the one-shot step lights.

#include "sequencer/timers.h"

#include <glib.h>

#include <functional>
#include <map>

namespace kelvane::shell::gtk {

// Ticks build the notes a little ahead of the audio clock; one that waits behind a long queue of
// other main-loop work builds them late. So the timers run ahead of everything else on the loop
// that is due at the same moment: X input (G_PRIORITY_DEFAULT), WebKit's messages from the web
// process (its run-loop dispatcher, G_PRIORITY_HIGH_IDLE) and GTK's layout and drawing (above
// that). Their work is short (building a step's notes, sending one script to the page) and comes
// every 25 ms, so they cannot starve those sources in turn. No priority helps against a handler
// that blocks the loop: GLib runs one source at a time.
inline constexpr int kTimerPriority = G_PRIORITY_HIGH;

// GLib timers keep whole milliseconds and do not catch up after a stall (a repeating one goes on
// from when it last ran); the step scheduler catches up by itself, so neither matters here.
class GlibTimers final : public sequencer::Timers {
 public:
  GlibTimers() = default;
  ~GlibTimers() override;  // cancels every pending timer
  GlibTimers(const GlibTimers&) = delete;
  GlibTimers& operator=(const GlibTimers&) = delete;

  Id every(double intervalMs, std::function<void()> callback) override;
  Id once(double delayMs, std::function<void()> callback) override;
  void cancel(Id id) override;
  // Cancels every pending timer, so that nothing fires into what is being torn down.
  void cancelAll();
  std::size_t pending() const { return sources_.size(); }

 private:
  struct Timer;
  Id add(double delayMs, bool repeating, std::function<void()> callback);
  static gboolean fire(gpointer timer);

  Id nextId_ = 1;
  std::map<Id, guint> sources_;  // pending timers: our id -> GLib source id
};

}  // namespace kelvane::shell::gtk
