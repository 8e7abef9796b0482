/*
 * Creates an oscillator with its start and stop already scheduled, taking cosines from a wave
 * cached on the context.
 */
#include "audio/primitives.h"

namespace kelvane::audio {

namespace {
// One pure cosine per context, made by its first cosine oscillator.
struct CosineWave {
  std::shared_ptr<const PeriodicWave> wave;
};

std::shared_ptr<const PeriodicWave> cosineWave(BaseAudioContext& context) {
  auto& cached = context.cache<CosineWave>();
  if (!cached.wave) {
    // Index 0 is the ignored DC term, so the 1 at index 1 leaves a single cosine partial.
    const float real[] = {0, 1}, imag[] = {0, 0};
    cached.wave = context.createPeriodicWave(real, imag);
  }
  return cached.wave;
}
}  // namespace

std::shared_ptr<OscillatorNode> makeOscillator(BaseAudioContext& context, Waveform waveform, double frequency,
                                               double start, double stop) {
  OscillatorOptions options;
  options.frequency = static_cast<float>(frequency);
  if (waveform == Waveform::Square) options.type = OscillatorType::Square;
  // A given wave takes precedence over the type and makes the node's type Custom.
  if (waveform == Waveform::Cosine) options.periodicWave = cosineWave(context);
  auto oscillator = context.createOscillator(options);
  oscillator->start(start);
  oscillator->stop(stop);
  return oscillator;
}

}  // namespace kelvane::audio
