#pragma once
// Uniform random numbers on [0, 1) for the noise buffer, noise offsets and metal-bank phases.
//
// Each context draws from its own 64-bit Mersenne Twister, made at the context's first draw. By
// default it is seeded from std::random_device, so every context (and every run) sounds a little
// different. After setRandomSeed(n), every context made from then on is seeded with n: a render
// then depends only on its own notes and the seed, not on what other contexts drew before it.
#include <cstdint>
#include <optional>

namespace kelvane::audio {

class BaseAudioContext;

// The next number on [0, 1) of `context`'s generator. Control thread only, like graph building.
double randomUnit(BaseAudioContext& context);

// Seeds the generator of `context` with `seed`, before its first draw, so that what it draws
// depends only on the seed and the notes built into it.
void seedRandom(BaseAudioContext& context, std::uint64_t seed);

// Seeds the generators of contexts that draw for the first time after this call; nullopt goes
// back to unseeded generators.
void setRandomSeed(std::optional<std::uint64_t> seed);

}  // namespace kelvane::audio
