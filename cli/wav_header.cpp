/*
 * Builds a mono WAV header as bytes in memory, with each length worked out from the frame count
 * before anything is written. The caller adds the samples and, after an odd number of data bytes,
 * the pad byte.
 */
#include "cli/wav_header.h"

#include <stdexcept>
#include <string>

namespace kelvane::cli {

namespace {

constexpr std::uint16_t kPcm = 1, kIeeeFloat = 3;

class LittleEndian {
 public:
  // The array's fifth character is the terminating zero, which must stay out of the file.
  void text(const char (&fourCC)[5]) { bytes.insert(bytes.end(), fourCC, fourCC + 4); }
  void u16(std::uint32_t v) { put(v, 2); }
  void u32(std::uint64_t v) { put(v, 4); }
  std::vector<std::uint8_t> bytes;

 private:
  void put(std::uint64_t v, int n) {
    // Lowest byte first: 48000 (0xBB80) as four bytes is 80 BB 00 00.
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
};

// PCM: 12 for RIFF and WAVE, 24 for "fmt ", 8 for the data chunk's head, 44 in all. Float adds 2
// to "fmt " and 12 for "fact".
std::uint64_t headerBytes(int bits) { return bits == 32 ? 58 : 44; }

}  // namespace

// The last 1 taken off leaves room for a pad byte. For 16 bits: (4294967295 - 36 - 1) / 2 =
// 2147483629 frames.
std::uint64_t maxWavFrames(int bits) {
  // RIFF's length counts everything after its first 8 bytes and must fit 32 bits.
  return (0xFFFFFFFFull - (headerBytes(bits) - 8) - 1) / static_cast<std::uint64_t>(bits / 8);
}

std::vector<std::uint8_t> wavHeader(int sampleRate, int bits, std::uint64_t frames) {
  // Comes before maxWavFrames, which divides by bits / 8.
  if (bits != 16 && bits != 24 && bits != 32) throw std::invalid_argument("WAV samples are 16, 24 or 32 bits");
  if (frames > maxWavFrames(bits)) throw std::length_error("too many frames for a WAV file");
  const bool isFloat = bits == 32;
  const std::uint32_t blockAlign = static_cast<std::uint32_t>(bits / 8);
  const std::uint64_t dataBytes = frames * blockAlign;
  // Three 24-bit frames are 9 bytes, padded to 10. RIFF's length counts the pad (36 + 10 = 46);
  // the data chunk's own length stays 9.
  const std::uint64_t padded = dataBytes + (dataBytes & 1);
  LittleEndian out;
  out.text("RIFF");
  out.u32(headerBytes(bits) - 8 + padded);
  out.text("WAVE");
  out.text("fmt ");
  out.u32(isFloat ? 18 : 16);
  out.u16(isFloat ? kIeeeFloat : kPcm);
  out.u16(1);  // channels
  out.u32(static_cast<std::uint32_t>(sampleRate));
  out.u32(static_cast<std::uint64_t>(sampleRate) * blockAlign);
  out.u16(blockAlign);
  out.u16(static_cast<std::uint32_t>(bits));
  if (isFloat) {
    out.u16(0);  // no extension bytes
    out.text("fact");
    out.u32(4);
    out.u32(frames);
  }
  out.text("data");
  out.u32(dataBytes);
  return out.bytes;
}

}  // namespace kelvane::cli
