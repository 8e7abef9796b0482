#include "audio/random_source.h"

#include <atomic>
#include <random>

#include "audio/base_audio_context.h"

namespace kelvane::audio {

namespace {

std::atomic<bool> seeded{false};
std::atomic<std::uint64_t> seedValue{0};

struct ContextRandom {
  std::mt19937_64 generator;
  bool ready = false;
};

}  // namespace

void setRandomSeed(std::optional<std::uint64_t> seed) {
  seedValue.store(seed.value_or(0));
  seeded.store(seed.has_value());
}

double randomUnit(BaseAudioContext& context) {
  auto& random = context.cache<ContextRandom>();
  if (!random.ready) {
    if (seeded.load()) {
      random.generator.seed(seedValue.load());
    } else {
      std::random_device device;
      random.generator.seed((std::uint64_t{device()} << 32) ^ device());
    }
    random.ready = true;
  }
  // The top 53 bits as a fraction: exact on every standard library, unlike
  // uniform_real_distribution, so a seeded render is the same everywhere.
  return static_cast<double>(random.generator() >> 11) * 0x1p-53;
}

}  // namespace kelvane::audio
