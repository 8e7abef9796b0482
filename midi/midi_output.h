#pragma once
// KELVANE's MIDI output: its own port "KELVANE out", which other programs connect to, and
// optionally an existing port it connects to itself. Messages are handed over with the steady
// time they are due and sent then by a thread of its own, which sleeps until the next is due:
// the control thread schedules ahead and never waits on a port. A Stop drops what was due after
// it, but for note-offs, which go at once (no note is left hanging).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/message_queue.h"
#include "midi/midi_system.h"

class RtMidiOut;

namespace kelvane::midi {

inline constexpr char kOutputPortName[] = "KELVANE out";

class MidiOutput {
 public:
  // Opens "KELVANE out" on `system` and, unless `connectTo` is empty, that port too. Throws
  // std::runtime_error (a port that is not there names the ports that are).
  MidiOutput(MidiSystem system, const std::string& connectTo);
  ~MidiOutput();
  MidiOutput(const MidiOutput&) = delete;
  MidiOutput& operator=(const MidiOutput&) = delete;

  // Control thread: send `message` at steady time `due` (seconds; see steadySeconds()). False when
  // the hand-over queue is full (counted in dropped()).
  bool send(double due, const ShortMessage& message);
  std::uint64_t sent() const { return sent_.load(std::memory_order_relaxed); }
  std::uint64_t dropped() const { return queue_.dropped(); }
  const std::vector<std::string>& portNames() const { return names_; }

 private:
  void run();
  void emit(const ShortMessage& message);

  std::vector<std::unique_ptr<RtMidiOut>> ports_;
  std::vector<std::string> names_;
  MessageQueue<4096> queue_;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::thread sender_;
};

}  // namespace kelvane::midi
