// The MIDI message reader on any byte stream, cut into chunks at places the input chooses: every
// message it gives is well formed and passes its channel filter, and it never faults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "midi/message_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  kelvane::midi::MessageReader reader(data[0] % 18);  // 0 omni, 1-16 a channel, 17 read as omni
  const std::size_t chunk = 1 + data[1] % 16;
  const auto check = [&reader](const kelvane::midi::ShortMessage& m) {
    if (m.status < 0x80 || m.size < 1 || m.size > 3 || m.data1 > 0x7F || m.data2 > 0x7F) std::abort();
    if (m.status == 0xF0 || m.status == 0xF7) std::abort();  // SysEx never comes through
    if (m.isChannelMessage() && reader.channel() != 0 && m.channel() != reader.channel()) std::abort();
  };
  for (std::size_t at = 2; at < size; at += chunk) {
    const std::size_t n = at + chunk <= size ? chunk : size - at;
    reader.read(std::span<const std::uint8_t>(data + at, n), check);
  }
  return 0;
}
