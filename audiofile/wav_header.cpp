/*
 * Builds the header of a mono WAVE file in memory and tells callers how long it will be. The frame
 * count picks the form: wavHeader compares it with maxRiffFrames, takes the header's length from
 * wavHeaderBytes, then appends chunk after chunk. The sizes in plainHeaderBytes and
 * kDs64ChunkBytes go into the RIFF length, so they must change together with the chunks written.
 */
#include "audiofile/wav_header.h"

#include <stdexcept>

namespace kelvane::cli {

namespace {

constexpr std::uint16_t kPcm = 1, kIeeeFloat = 3;
constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
constexpr std::uint64_t kDs64ChunkBytes = 8 + 28;  // id, size, then RIFF size, data size, sample count, table length

class LittleEndian {
 public:
  void text(const char (&fourCC)[5]) { bytes.insert(bytes.end(), fourCC, fourCC + 4); }
  void u16(std::uint32_t v) { put(v, 2); }
  void u32(std::uint64_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  std::vector<std::uint8_t> bytes;

 private:
  // Low byte first, whatever the machine's own order: 48000 (0xBB80) as four bytes is 80 BB 00 00.
  void put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
};

// PCM: 12 (RIFF, WAVE) + 24 (fmt) + 8 (data's head) = 44. Float adds 2 to fmt and 12 for fact.
std::uint64_t plainHeaderBytes(int bits) { return bits == 32 ? 58 : 44; }

std::uint64_t dataBytesOf(int bits, std::uint64_t frames) { return frames * static_cast<std::uint64_t>(bits / 8); }

}  // namespace

// The last 1 taken off leaves room for the pad byte: at 16 bits (4294967295 - 72 - 1) / 2 =
// 2147483611 frames.
std::uint64_t maxRiffFrames(int bits) {
  // RIFF's length counts everything after its first 8 bytes (with a ds64-sized JUNK chunk, so a
  // growing file switches at the same point) and must fit 32 bits.
  return (0xFFFFFFFFull - (plainHeaderBytes(bits) + kDs64ChunkBytes - 8) - 1) / static_cast<std::uint64_t>(bits / 8);
}

std::size_t wavHeaderBytes(const WavLayout& layout, std::uint64_t frames) {
  const bool rf64 = frames > maxRiffFrames(layout.bits);
  return static_cast<std::size_t>(plainHeaderBytes(layout.bits) + (rf64 || layout.roomForRf64 ? kDs64ChunkBytes : 0));
}

std::vector<std::uint8_t> wavHeader(const WavLayout& layout, std::uint64_t frames) {
  const int bits = layout.bits;
  // Checked before maxRiffFrames divides by bits / 8.
  if (bits != 16 && bits != 24 && bits != 32) throw std::invalid_argument("WAV samples are 16, 24 or 32 bits");
  const bool rf64 = !layout.unknownLength && frames > maxRiffFrames(bits);
  const bool isFloat = bits == 32;
  const std::uint32_t blockAlign = static_cast<std::uint32_t>(bits / 8);
  const std::uint64_t dataBytes = dataBytesOf(bits, frames);
  const std::uint64_t padded = dataBytes + (dataBytes & 1);
  // The pad byte counts here but not in the data chunk's own length: one 24-bit frame gives 36 + 4
  // = 40 here and 3 there.
  const std::uint64_t riffBytes = wavHeaderBytes(layout, frames) - 8 + padded;
  auto length32 = [&](std::uint64_t v) { return layout.unknownLength || rf64 ? kUnknown : v; };
  LittleEndian out;
  out.text(rf64 ? "RF64" : "RIFF");
  out.u32(length32(riffBytes));
  out.text("WAVE");
  if (rf64) {
    out.text("ds64");
    out.u32(28);
    out.u64(riffBytes);
    out.u64(dataBytes);
    out.u64(frames);
    out.u32(0);  // no table of other chunks' sizes
  } else if (layout.roomForRf64) {
    // As long as ds64, so a later switch to RF64 moves no sample.
    out.text("JUNK");
    out.u32(28);
    for (int i = 0; i < 28; ++i) out.bytes.push_back(0);
  }
  out.text("fmt ");
  out.u32(isFloat ? 18 : 16);
  out.u16(isFloat ? kIeeeFloat : kPcm);
  out.u16(1);  // channels
  out.u32(static_cast<std::uint32_t>(layout.sampleRate));
  out.u32(static_cast<std::uint64_t>(layout.sampleRate) * blockAlign);
  out.u16(blockAlign);
  out.u16(static_cast<std::uint32_t>(bits));
  if (isFloat) {
    out.u16(0);  // no extension bytes
    out.text("fact");
    out.u32(4);
    out.u32(length32(frames));
  }
  out.text("data");
  out.u32(length32(dataBytes));
  return out.bytes;
}

}  // namespace kelvane::cli
