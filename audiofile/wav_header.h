#pragma once
// The header of a mono WAVE file, in the plainest form that holds its length, so that every reader
// takes it without a warning and the same samples always give the same bytes:
// - RIFF, when the data fits RIFF's 32-bit lengths (4 GiB): a 16-byte "fmt " chunk for PCM; for
//   32-bit float an 18-byte one (format 3, no extension bytes) and the "fact" chunk non-PCM needs;
// - RF64 (EBU Tech 3306) beyond that: the same chunks, the 32-bit lengths set to 0xFFFFFFFF and the
//   true ones in a "ds64" chunk right after "WAVE".
// A file that grows while it is written (a capture) reserves the ds64 chunk's room as a "JUNK"
// chunk, so the header can become RF64 in place once the data passes 4 GiB.
#include <cstdint>
#include <vector>

namespace kelvane::cli {

struct WavLayout {
  int sampleRate = 48000;
  int bits = 32;              // 16 or 24 (PCM) or 32 (float)
  bool roomForRf64 = false;   // keep a JUNK chunk where ds64 would go
  bool unknownLength = false; // a stream whose end is not known: every length at its largest
};

// The header for `frames` frames. The data chunk that follows holds frames × bits / 8 bytes, plus
// one pad byte when that is odd.
std::vector<std::uint8_t> wavHeader(const WavLayout& layout, std::uint64_t frames);

// Bytes before the first sample: the same whatever the length, for a given layout, unless a file
// without room for RF64 passes 4 GiB.
std::size_t wavHeaderBytes(const WavLayout& layout, std::uint64_t frames);

// The most frames that still fit a RIFF file (beyond them the header is RF64).
std::uint64_t maxRiffFrames(int bits);

}  // namespace kelvane::cli
