#pragma once
// The start of the JACK cycle under way, for stamping MIDI that arrives through JACK. RtMidi's
// JACK input hands its callback every message of a cycle during that cycle's processing, which
// may begin late on a busy machine; the cycle's own start is the moment the messages are due
// for, the same for every client, and free of that wake-up jitter.
//
// Keeps a JACK client of its own ("KELVANE clock", no ports) only to read the server's clock.
#include <atomic>
#include <optional>

struct _jack_client;

namespace kelvane::midi {

class JackCycleClock {
 public:
  // Throws std::runtime_error when no JACK server answers.
  JackCycleClock();
  ~JackCycleClock();
  JackCycleClock(const JackCycleClock&) = delete;
  JackCycleClock& operator=(const JackCycleClock&) = delete;

  // Any thread, without waiting: seconds since the cycle under way began (0 to one period), or
  // none when the server cannot say.
  std::optional<double> sinceCycleStart() const noexcept;
  // Any thread: the server shut down; the clock answers no more and is best closed soon.
  bool serverGone() const noexcept { return serverGone_.load(std::memory_order_acquire); }

 private:
  _jack_client* client_ = nullptr;
  std::atomic<bool> serverGone_{false};  // set on libjack's thread when the server shuts down
};

}  // namespace kelvane::midi
