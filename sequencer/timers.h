#pragma once
// Timers of the caller's event loop, lent to the transport: a repeating one for the ticks and
// one-shots for the step lights. Callbacks run on the loop's thread, one at a time, never from
// inside these calls.
#include <cstdint>
#include <functional>

namespace kelvane::sequencer {

class Timers {
 public:
  using Id = std::uint64_t;
  virtual ~Timers() = default;
  // Calls `callback` every `intervalMs` milliseconds until cancelled.
  virtual Id every(double intervalMs, std::function<void()> callback) = 0;
  // Calls `callback` once, `delayMs` milliseconds from now.
  virtual Id once(double delayMs, std::function<void()> callback) = 0;
  // Forgets a timer; cancelling one that has fired or was cancelled does nothing.
  virtual void cancel(Id id) = 0;
};

}  // namespace kelvane::sequencer
