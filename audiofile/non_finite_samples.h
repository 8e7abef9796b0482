#pragma once
// A sound file with a sample that is not a number, or infinite, does not play: a render that makes
// one fails at the first, naming where it is. (Samples are otherwise written as the engine makes
// them, however loud.)
#include <cstddef>
#include <cstdint>

namespace kelvane::cli {

// Throws std::runtime_error at the first sample of the block that is not finite; `firstFrame` is
// the block's place in the render.
void refuseNonFinite(const float* samples, std::size_t frames, std::uint64_t firstFrame, int sampleRate);

}  // namespace kelvane::cli
