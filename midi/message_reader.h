#pragma once
// Turns a MIDI byte stream into messages, whatever the chunks it comes in: running status,
// real-time bytes between the data bytes of another message, SysEx of any length (skipped),
// data bytes without a status and undefined status bytes (ignored). Channel messages on other
// channels than the chosen one are dropped; real-time and system common messages always pass.
// Keeps no memory beyond itself, so the MIDI input thread can run it.
#include <cstdint>
#include <optional>
#include <span>

#include "midi/short_message.h"

namespace kelvane::midi {

// Every channel.
inline constexpr int kOmni = 0;

class MessageReader {
 public:
  // `channel` 1 to 16, or kOmni; anything else reads as omni.
  explicit MessageReader(int channel = kOmni) { setChannel(channel); }
  void setChannel(int channel) { channel_ = channel >= 1 && channel <= 16 ? channel : kOmni; }
  int channel() const { return channel_; }

  // Takes one byte; returns the message it completes, if any, that passes the channel filter.
  std::optional<ShortMessage> read(std::uint8_t byte);

  // Takes a chunk, calling `onMessage(const ShortMessage&)` for each message it completes.
  template <typename OnMessage>
  void read(std::span<const std::uint8_t> bytes, OnMessage&& onMessage) {
    for (const std::uint8_t byte : bytes)
      if (const auto message = read(byte)) onMessage(*message);
  }

  // Forgets a message begun and the running status (a port opened again, say).
  void reset();

 private:
  std::optional<ShortMessage> complete();

  int channel_ = kOmni;
  std::uint8_t runningStatus_ = 0;  // 0: none; data bytes without a status are dropped
  int expected_ = 0;                // data bytes the running status takes
  std::uint8_t data_[2] = {};
  int have_ = 0;
  bool inSysex_ = false;
};

}  // namespace kelvane::midi
