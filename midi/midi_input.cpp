#include "midi/midi_input.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <stdexcept>

#include "audio/outputs/no_cancellation.h"
#include "midi/rtmidi_api.h"

namespace kelvane::midi {

struct MidiInput::Port {
  MidiInput* owner = nullptr;
  std::unique_ptr<RtMidiIn> rtmidi;
  MessageReader reader;
  Queue queue;
};

// RtMidi's input thread: reads, stamps, queues, wakes. Nothing here waits or allocates.
// Through JACK, called on the server's process thread.
void onRtMidiMessage(double, std::vector<unsigned char>* bytes, void* data) {
  const NoCancellation held;
  auto& port = *static_cast<MidiInput::Port*>(data);
  MidiInput& owner = *port.owner;
  double stamp = steadySeconds();
  // Through JACK, the message belongs to the cycle under way: stamped at its start, whenever
  // RtMidi's thread got to it.
  if (owner.cycleClock_)
    if (const auto since = owner.cycleClock_->sinceCycleStart()) stamp -= *since;
  const int channel = owner.channel_.load(std::memory_order_relaxed);
  if (channel != port.reader.channel()) port.reader.setChannel(channel);
  bool queued = false;
  port.reader.read(std::span<const std::uint8_t>(bytes->data(), bytes->size()), [&](const ShortMessage& message) {
    owner.received_.fetch_add(1, std::memory_order_relaxed);
    queued |= port.queue.push({.stamp = stamp, .message = message});
  });
  if (queued) {
    const std::uint64_t one = 1;
    // Non-blocking; a full counter means the control thread is already due to wake.
    [[maybe_unused]] const ssize_t written = write(owner.wakeFd_, &one, sizeof one);
  }
}

MidiInput::MidiInput(MidiSystem system, const std::string& connectTo, int channel) : channel_(channel) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw std::runtime_error(std::string("MIDI: cannot make an eventfd: ") + std::strerror(errno));
  try {
    if (system == MidiSystem::Jack) cycleClock_ = std::make_unique<JackCycleClock>();
    openPort(system, {});
    if (!connectTo.empty()) openPort(system, connectTo);
  } catch (...) {
    ports_.clear();
    cycleClock_.reset();
    close(wakeFd_);
    throw;
  }
}

MidiInput::~MidiInput() {
  for (auto& port : ports_) {
    port->rtmidi->cancelCallback();
    port->rtmidi->closePort();
  }
  ports_.clear();
  close(wakeFd_);
}

void MidiInput::openPort(MidiSystem system, const std::string& connectTo) {
  auto port = std::make_unique<Port>();
  port->owner = this;
  // Before the port's thread exists, which reads it.
  port->reader.setChannel(channel_.load());
  port->rtmidi = openRtMidiIn(system);
  try {
    // Clock and transport come through; SysEx and active sensing are dropped by RtMidi already.
    port->rtmidi->ignoreTypes(true, false, true);
    port->rtmidi->setCallback(onRtMidiMessage, port.get());
    if (connectTo.empty()) {
      port->rtmidi->openVirtualPort(kInputPortName);
      names_.push_back(kInputPortName);
    } else {
      port->rtmidi->openPort(findPort(*port->rtmidi, connectTo, "input"), kInputPortName);
      names_.push_back(connectTo);
    }
  } catch (const RtMidiError& e) {
    throw std::runtime_error("MIDI: cannot open an input port on " + describe(system) + ": " + e.getMessage());
  }
  ports_.push_back(std::move(port));
}

void MidiInput::drain(const std::function<void(const StampedMessage&)>& onMessage) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t cleared = read(wakeFd_, &count, sizeof count);
  for (auto& port : ports_)
    while (const auto item = port->queue.pop()) onMessage(*item);
}

std::uint64_t MidiInput::dropped() const {
  std::uint64_t total = 0;
  for (const auto& port : ports_) total += port->queue.dropped();
  return total;
}

}  // namespace kelvane::midi
