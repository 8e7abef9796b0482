/*
 * Makes oscillators with their start and stop already scheduled, leaving only the connection to
 * the caller. The cosine wave is kept in the context's instrument state and reused from there.
 */
#include "instruments/primitives.h"

#include "instruments/instrument_state.h"

namespace kelvane::audio {

namespace {
// One pure cosine per context, made by its first cosine oscillator.
std::shared_ptr<const PeriodicWave> cosineWave(BaseAudioContext& context) {
  auto& wave = instrumentStateOf(context).cosineWave;
  if (!wave) {
    // Index 1 is the fundamental and the real parts are cosine terms, so the wave begins at its
    // crest.
    const float real[] = {0, 1}, imag[] = {0, 0};
    wave = context.createPeriodicWave(real, imag);
  }
  return wave;
}
}  // namespace

std::shared_ptr<OscillatorNode> makeOscillator(BaseAudioContext& context, Waveform waveform, double frequency,
                                               double start, double stop) {
  OscillatorOptions options;
  options.frequency = static_cast<float>(frequency);
  // Sine sets neither field and relies on the default type of the options.
  if (waveform == Waveform::Square) options.type = OscillatorType::Square;
  if (waveform == Waveform::Cosine) options.periodicWave = cosineWave(context);
  auto oscillator = context.createOscillator(options);
  oscillator->start(start);
  oscillator->stop(stop);
  return oscillator;
}

}  // namespace kelvane::audio
