#include "midi/message_reader.h"

namespace kelvane::midi {
namespace {

// Data bytes after a channel status.
int channelDataBytes(std::uint8_t status) {
  const int kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Data bytes after a system common status; -1 for the undefined ones (0xF4, 0xF5).
int commonDataBytes(std::uint8_t status) {
  switch (status) {
    case 0xF1: return 1;  // time code quarter frame
    case 0xF2: return 2;  // song position pointer
    case 0xF3: return 1;  // song select
    case 0xF6: return 0;  // tune request
    default: return -1;
  }
}

}  // namespace

void MessageReader::reset() {
  runningStatus_ = 0;
  expected_ = 0;
  have_ = 0;
  inSysex_ = false;
}

std::optional<ShortMessage> MessageReader::complete() {
  ShortMessage message{.status = runningStatus_,
                       .data1 = expected_ > 0 ? data_[0] : std::uint8_t{0},
                       .data2 = expected_ > 1 ? data_[1] : std::uint8_t{0},
                       .size = static_cast<std::uint8_t>(1 + expected_)};
  have_ = 0;
  // System common messages do not run on: the next data bytes belong to no one.
  if (!message.isChannelMessage()) runningStatus_ = 0;
  else if (channel_ != kOmni && message.channel() != channel_) return std::nullopt;
  return message;
}

std::optional<ShortMessage> MessageReader::read(std::uint8_t byte) {
  if (byte >= 0xF8) {
    // Real-time bytes may come anywhere, even inside SysEx, and disturb nothing around them.
    if (byte == 0xF9 || byte == 0xFD) return std::nullopt;  // undefined
    return ShortMessage{.status = byte, .size = 1};
  }
  if (byte >= 0x80) {
    // Any other status ends a SysEx and whatever message was begun.
    inSysex_ = false;
    have_ = 0;
    if (byte == 0xF0) {
      inSysex_ = true;
      runningStatus_ = 0;
      return std::nullopt;
    }
    if (byte == 0xF7) {  // end of SysEx, or a stray one
      runningStatus_ = 0;
      return std::nullopt;
    }
    if (byte >= 0xF0) {
      const int bytes = commonDataBytes(byte);
      runningStatus_ = bytes < 0 ? 0 : byte;
      expected_ = bytes < 0 ? 0 : bytes;
      if (bytes == 0) return complete();
      return std::nullopt;
    }
    runningStatus_ = byte;
    expected_ = channelDataBytes(byte);
    return std::nullopt;
  }
  if (inSysex_ || runningStatus_ == 0) return std::nullopt;
  data_[have_++] = byte;
  if (have_ < expected_) return std::nullopt;
  return complete();
}

}  // namespace kelvane::midi
