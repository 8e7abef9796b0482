#include "instruments/random_source.h"

#include <random>

#include "instruments/instrument_state.h"

namespace kelvane::audio {

void seedRandom(BaseAudioContext& context, std::uint64_t seed) {
  auto& state = instrumentStateOf(context);
  state.random.seed(seed);
  state.randomSeeded = true;
}

double randomUnit(BaseAudioContext& context) {
  auto& state = instrumentStateOf(context);
  if (!state.randomSeeded) {
    std::random_device device;
    state.random.seed((std::uint64_t{device()} << 32) ^ device());
    state.randomSeeded = true;
  }
  // The top 53 bits as a fraction: exact on every standard library, unlike
  // uniform_real_distribution, so a seeded render is the same everywhere.
  return static_cast<double>(state.random() >> 11) * 0x1p-53;
}

}  // namespace kelvane::audio
