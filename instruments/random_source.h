#pragma once
// Uniform random numbers on [0, 1) for the noise buffer, noise offsets and metal-bank phases.
//
// Each context draws from its own 64-bit Mersenne Twister. Unless seedRandom gives it a seed
// first, it is seeded from std::random_device at its first draw, so every context (and every run)
// sounds a little different; a seeded one depends only on its seed and its own notes.
#include <cstdint>

namespace kelvane::audio {

class BaseAudioContext;

// The next number on [0, 1) of `context`'s generator. Control thread only, like graph building.
double randomUnit(BaseAudioContext& context);

// Seeds the generator of `context` with `seed`, before its first draw, so that what it draws
// depends only on the seed and the notes built into it.
void seedRandom(BaseAudioContext& context, std::uint64_t seed);


}  // namespace kelvane::audio
