#include "host/shell/gtk/glib_timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <stdexcept>

namespace kelvane::shell::gtk {

struct GlibTimers::Timer {
  GlibTimers* owner;
  Id id;
  bool repeating;
  std::function<void()> callback;
};

GlibTimers::~GlibTimers() { cancelAll(); }

GlibTimers::Id GlibTimers::every(double intervalMs, std::function<void()> callback) {
  if (!(intervalMs >= 1)) throw std::invalid_argument("timer: a repeating timer needs an interval of 1 ms or more");
  return add(intervalMs, true, std::move(callback));
}

GlibTimers::Id GlibTimers::once(double delayMs, std::function<void()> callback) {
  return add(delayMs, false, std::move(callback));
}

GlibTimers::Id GlibTimers::add(double delayMs, bool repeating, std::function<void()> callback) {
  if (!std::isfinite(delayMs)) throw std::invalid_argument("timer: the delay must be finite");
  const double ms = std::clamp(std::round(delayMs), 0.0, static_cast<double>(std::numeric_limits<guint>::max()));
  const Id id = nextId_++;
  auto* timer = new Timer{this, id, repeating, std::move(callback)};
  // GLib frees the timer when its source is destroyed: after a one-shot fired, or on cancel. A
  // source cancelled while it runs is freed only once its callback has returned.
  const guint source = g_timeout_add_full(kTimerPriority, static_cast<guint>(ms), &GlibTimers::fire, timer,
                                          [](gpointer data) { delete static_cast<Timer*>(data); });
  sources_.emplace(id, source);
  return id;
}

gboolean GlibTimers::fire(gpointer data) {
  Timer& timer = *static_cast<Timer*>(data);
  // A one-shot is forgotten before it runs, so cancelling it from its own callback does nothing.
  if (!timer.repeating) timer.owner->sources_.erase(timer.id);
  try {
    timer.callback();
  } catch (const std::exception& e) {
    // Nothing may unwind through GLib's C frames; a failing tick is a fault worth seeing.
    std::fprintf(stderr, "kelvane: a transport timer failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "kelvane: a transport timer failed\n");
  }
  return timer.repeating ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void GlibTimers::cancel(Id id) {
  const auto found = sources_.find(id);
  if (found == sources_.end()) return;
  const guint source = found->second;
  sources_.erase(found);
  g_source_remove(source);
}

void GlibTimers::cancelAll() {
  while (!sources_.empty()) cancel(sources_.begin()->first);
}

}  // namespace kelvane::shell::gtk
