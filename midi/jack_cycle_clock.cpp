#include "midi/jack_cycle_clock.h"

#include <jack/jack.h>

#include <stdexcept>

namespace kelvane::midi {

JackCycleClock::JackCycleClock() {
  jack_status_t status{};
  client_ = jack_client_open("KELVANE clock", JackNoStartServer, &status);
  if (!client_) throw std::runtime_error("MIDI: the JACK server does not answer");
  // A server that goes away: its clock is read no more, and the owner is to close the client at
  // once (a client of a gone server left open confuses libjack's clients of the server's return).
  jack_on_info_shutdown(
      client_, [](jack_status_t, const char*, void* self) {
        static_cast<JackCycleClock*>(self)->serverGone_.store(true, std::memory_order_release);
      },
      this);
}

JackCycleClock::~JackCycleClock() { jack_client_close(client_); }

std::optional<double> JackCycleClock::sinceCycleStart() const noexcept {
  if (serverGone_.load(std::memory_order_acquire)) return std::nullopt;
  jack_nframes_t frames = 0;
  jack_time_t cycleStart = 0, nextCycle = 0;
  float periodMicroseconds = 0;
  if (jack_get_cycle_times(client_, &frames, &cycleStart, &nextCycle, &periodMicroseconds) != 0) return std::nullopt;
  const jack_time_t now = jack_get_time();
  if (now < cycleStart) return 0.0;
  const double since = static_cast<double>(now - cycleStart) * 1e-6;
  // Past the cycle's end the server has not begun the next one yet: the message is this cycle's.
  return since;
}

}  // namespace kelvane::midi
