/*
 * Keeps timers in a map ordered by due time and then id, so the front is the next to run. A second
 * map from id to due time lets cancel rebuild the key, so add, cancel and advanceTo must change
 * both together. During a callback the clock stands at that timer's due time, and timers the
 * callback adds count from there.
 */
#include "sequencer/timer_queue.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelvane::sequencer {

TimerQueue::Id TimerQueue::add(double delayMs, double intervalMs, std::function<void()> callback) {
  if (!std::isfinite(delayMs) || !std::isfinite(intervalMs) || intervalMs < 0) {
    throw std::invalid_argument("timer: the delay and interval must be finite and the interval not negative");
  }
  const Id id = nextId_++;
  const double due = now_ + std::max(0.0, delayMs);
  timers_.emplace(Key{due, id}, Timer{intervalMs, std::move(callback)});
  dueOf_.emplace(id, due);
  return id;
}

TimerQueue::Id TimerQueue::every(double intervalMs, std::function<void()> callback) {
  if (!(intervalMs > 0)) throw std::invalid_argument("timer: a repeating timer needs a positive interval");
  return add(intervalMs, intervalMs, std::move(callback));
}

TimerQueue::Id TimerQueue::once(double delayMs, std::function<void()> callback) {
  return add(delayMs, 0, std::move(callback));
}

void TimerQueue::cancel(Id id) {
  const auto found = dueOf_.find(id);
  if (found == dueOf_.end()) return;
  timers_.erase(Key{found->second, id});
  dueOf_.erase(found);
}

void TimerQueue::advanceTo(double nowMs) {
  while (!timers_.empty() && timers_.begin()->first.first <= nowMs) {
    auto node = timers_.extract(timers_.begin());
    const auto [due, id] = node.key();
    now_ = std::max(now_, due);
    Timer& timer = node.mapped();
    if (timer.interval > 0) {
      // Re-armed before it runs, so that the callback may cancel it.
      double next = due + timer.interval;
      // With interval 25 and due time 25, advanceTo(60) fires once and re-arms for 85, since 50
      // has passed; advanceTo(50) fires at 25 and again at 50.
      if (next < nowMs) next = nowMs + timer.interval;
      node.key() = Key{next, id};
      dueOf_[id] = next;
      // A copy, because the callback may cancel its own timer, which would destroy the stored
      // function while it runs.
      auto callback = timer.callback;
      timers_.insert(std::move(node));
      callback();
    } else {
      dueOf_.erase(id);
      timer.callback();
    }
  }
  now_ = std::max(now_, nowMs);
}

std::optional<double> TimerQueue::nextDue() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

}  // namespace kelvane::sequencer
