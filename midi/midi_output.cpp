/*
 * Sends MIDI messages at the times they are due, from a thread of its own. send() queues a message
 * and writes to the eventfd, which wakes run(); that moves the queue into a list sorted by time,
 * emits what is due to every port and sleeps again. The ports are opened before the thread starts
 * and closed after it is joined, so they need no lock.
 */
#include "midi/midi_output.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "midi/midi_input.h"
#include "midi/rtmidi_api.h"

namespace kelvane::midi {

MidiOutput::MidiOutput(MidiSystem system, const std::string& connectTo) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw std::runtime_error(std::string("MIDI: cannot make an eventfd: ") + std::strerror(errno));
  // A constructor that throws gets no destructor call, so both handlers close the eventfd
  // themselves.
  try {
    auto own = openRtMidiOut(system);
    own->openVirtualPort(kOutputPortName);
    ports_.push_back(std::move(own));
    names_.push_back(kOutputPortName);
    if (!connectTo.empty()) {
      auto other = openRtMidiOut(system);
      other->openPort(findPort(*other, connectTo, "output"), kOutputPortName);
      ports_.push_back(std::move(other));
      names_.push_back(connectTo);
    }
  } catch (const RtMidiError& e) {
    ports_.clear();
    close(wakeFd_);
    throw std::runtime_error("MIDI: cannot open an output port on " + describe(system) + ": " + e.getMessage());
  } catch (...) {
    ports_.clear();
    close(wakeFd_);
    throw;
  }
  // Started last: the thread reads the ports without a lock, and a joinable std::thread destroyed
  // by a later throw would end the program.
  sender_ = std::thread([this] { run(); });
}

MidiOutput::~MidiOutput() {
  stopping_.store(true);
  const std::uint64_t one = 1;
  // Cuts short a sleep of up to 0.1 s; the flag is set first, so the woken thread sees it.
  [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
  sender_.join();
  for (auto& port : ports_) port->closePort();
  close(wakeFd_);
}

bool MidiOutput::send(double due, const ShortMessage& message) {
  if (!queue_.push({.stamp = due, .message = message})) return false;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
  return true;
}

void MidiOutput::emit(const ShortMessage& message) {
  const std::uint8_t bytes[] = {message.status, message.data1, message.data2};
  for (auto& port : ports_) {
    try {
      port->sendMessage(bytes, message.size);
    } catch (const RtMidiError&) {
      // A port that went away takes nothing else with it.
    }
  }
  sent_.fetch_add(1, std::memory_order_relaxed);
}

void MidiOutput::run() {
  pthread_setname_np(pthread_self(), "kelvane-midiout");
  // Woken on time even on a busy machine, where the system allows it; otherwise as it comes.
  const sched_param priority{.sched_priority = 10};
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
  std::vector<StampedMessage> pending;  // in order of time; equal times keep their order
  while (!stopping_.load()) {
    while (const auto item = queue_.pop()) {
      if (item->message.status == kStop) {
        // What was due after the Stop is not played; its note-offs go now.
        std::vector<StampedMessage> kept;
        // With a Stop at 2.0, a note-on at 1.9 stays, a note-on at 2.1 goes and a note-off at 2.1
        // moves to 2.0. The list stays sorted, and the Stop is then inserted after the moved
        // note-offs.
        for (const StampedMessage& p : pending) {
          if (p.stamp < item->stamp) kept.push_back(p);
          else if (p.message.kind() == kNoteOff) kept.push_back({.stamp = item->stamp, .message = p.message});
        }
        pending = std::move(kept);
      }
      const auto at = std::upper_bound(pending.begin(), pending.end(), item->stamp,
                                       [](double t, const StampedMessage& p) { return t < p.stamp; });
      pending.insert(at, *item);
    }
    double now = steadySeconds();
    std::size_t due = 0;
    while (due < pending.size() && pending[due].stamp <= now) emit(pending[due++].message);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(due));
    // Sleep until the next is due or something new is handed over.
    const double wait = pending.empty() ? 0.1 : std::clamp(pending.front().stamp - steadySeconds(), 0.0, 0.1);
    // The wait is at most 100 000 000 ns, which tv_nsec can hold, so tv_sec stays 0; an overdue
    // message gives no sleep.
    const timespec timeout{.tv_sec = 0, .tv_nsec = static_cast<long>(wait * 1e9)};
    pollfd wake{.fd = wakeFd_, .events = POLLIN, .revents = 0};
    if (ppoll(&wake, 1, &timeout, nullptr) > 0) {
      std::uint64_t count = 0;
      // Resets the counter, or ppoll would keep returning at once. The queue is emptied after
      // this, so a message pushed in between is still found.
      [[maybe_unused]] const ssize_t cleared = read(wakeFd_, &count, sizeof count);
    }
  }
}

}  // namespace kelvane::midi
