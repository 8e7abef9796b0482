#pragma once
// The header of a mono RIFF WAVE file in its plainest form, which every reader takes without a
// warning: a 16-byte "fmt " chunk for PCM; for 32-bit float an 18-byte one (format 3, no
// extension bytes) and the "fact" chunk that non-PCM data needs. Nothing in it depends on when or
// where it was written, so the same samples always give the same bytes.
#include <cstdint>
#include <vector>

namespace kelvane::cli {

// `bits` 16 or 24 (PCM) or 32 (float). The data chunk that follows holds frames × bits / 8 bytes,
// plus one pad byte when that is odd. Needs that size to fit RIFF's 32-bit lengths.
std::vector<std::uint8_t> wavHeader(int sampleRate, int bits, std::uint64_t frames);

// The most frames a mono WAV file of `bits` can hold.
std::uint64_t maxWavFrames(int bits);

}  // namespace kelvane::cli
