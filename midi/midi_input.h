#pragma once
// KELVANE's MIDI input: its own port "KELVANE in", which other programs connect to, and
// optionally an existing port it connects to itself. Each port's messages are read on RtMidi's
// thread (MessageReader), stamped with the steady clock as they arrive (through JACK, at the start
// of the cycle they arrive in) and put in a fixed queue
// for the control thread; that thread never waits on the control thread, and a full queue drops
// and counts. A descriptor becomes readable whenever messages wait, for the control thread's loop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi/jack_cycle_clock.h"
#include "midi/message_queue.h"
#include "midi/message_reader.h"
#include "midi/midi_system.h"

class RtMidiIn;

namespace kelvane::midi {

inline constexpr char kInputPortName[] = "KELVANE in";

// Seconds on std::chrono::steady_clock, the clock the stamps are on.
inline double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class MidiInput {
 public:
  // A second of a 10 000-message flood, and more.
  static constexpr std::size_t kQueueCapacity = 16384;
  using Queue = MessageQueue<kQueueCapacity>;

  // Opens "KELVANE in" on `system` and, unless `connectTo` is empty, the port of that name too.
  // `channel` 1 to 16, or kOmni. Throws std::runtime_error (a port that is not there names the
  // ports that are).
  MidiInput(MidiSystem system, const std::string& connectTo, int channel);
  ~MidiInput();
  MidiInput(const MidiInput&) = delete;
  MidiInput& operator=(const MidiInput&) = delete;

  // Control thread: calls `onMessage(const StampedMessage&)` for every message waiting, port by
  // port in order of arrival, and clears the wake-up.
  void drain(const std::function<void(const StampedMessage&)>& onMessage);
  // Readable while messages wait (an eventfd).
  int wakeDescriptor() const { return wakeFd_; }
  void setChannel(int channel) { channel_.store(channel, std::memory_order_relaxed); }
  // Messages dropped for a full queue, all ports together.
  std::uint64_t dropped() const;
  std::uint64_t received() const { return received_.load(std::memory_order_relaxed); }
  // The MIDI system went away (the JACK server shut down): nothing more comes in, and the input is
  // to be closed at once, before a server that comes back meets its stale clients.
  bool systemGone() const { return cycleClock_ && cycleClock_->serverGone(); }
  // How a program says it, before saying what it closed.
  static constexpr const char* kSystemGone = "MIDI: the JACK server went away";
  // "KELVANE in" and the port connected to, as other programs name them.
  const std::vector<std::string>& portNames() const { return names_; }

  struct Port;

 private:
  void openPort(MidiSystem system, const std::string& connectTo);

  std::unique_ptr<JackCycleClock> cycleClock_;  // JACK only
  std::vector<std::unique_ptr<Port>> ports_;
  std::vector<std::string> names_;
  std::atomic<int> channel_;
  std::atomic<std::uint64_t> received_{0};
  int wakeFd_ = -1;
  friend void onRtMidiMessage(double, std::vector<unsigned char>*, void*);
};

}  // namespace kelvane::midi
