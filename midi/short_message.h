#pragma once
// One MIDI message of at most three bytes: a channel message, a system common message or a
// real-time byte. SysEx never becomes one (the reader skips it).
#include <cstdint>

namespace kelvane::midi {

struct ShortMessage {
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::uint8_t size = 0;  // bytes in use, 1 to 3

  bool isChannelMessage() const { return status >= 0x80 && status < 0xF0; }
  int kind() const { return isChannelMessage() ? status & 0xF0 : status; }
  int channel() const { return (status & 0x0F) + 1; }  // 1 to 16, for channel messages
  bool isNoteOn() const { return kind() == 0x90 && data2 > 0; }
};

// Status bytes the transport reads.
inline constexpr std::uint8_t kNoteOff = 0x80;
inline constexpr std::uint8_t kNoteOn = 0x90;
inline constexpr std::uint8_t kSongPosition = 0xF2;
inline constexpr std::uint8_t kClock = 0xF8;
inline constexpr std::uint8_t kStart = 0xFA;
inline constexpr std::uint8_t kContinue = 0xFB;
inline constexpr std::uint8_t kStop = 0xFC;

}  // namespace kelvane::midi
