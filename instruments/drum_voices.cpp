// Bass drum, snare drum, toms and congas.
#include <cmath>

#include "instruments/primitives.h"
#include "instruments/voice_recipes.h"

namespace kelvane::audio::recipes {

void bassDrum(BaseAudioContext& c, const Destination& out, double t, const VoiceParams& p, double L) {
  // From 0.05 s at decay 0 through 0.1 s at 0.5 to 0.2 s at 1. The body stops after 8 tau, when
  // about 0.03% of its peak is left.
  const double tau = 0.05 * std::pow(4, p.decay);
  auto body = makeOscillator(c, Waveform::Cosine, 52, t, t + 8 * tau);
  // The pitch drops an octave with a 6 ms time constant, which gives the attack its thump.
  body->frequency().setValueAtTime(104, t);
  body->frequency().setTargetAtTime(52, t, 0.006);
  body->connect(decayGain(c, out, t, 0.4 * L, tau));

  auto click = makeNoise(c, t, t + 0.01);
  // The cutoff is 500 Hz at tone 0, 2000 Hz at 0.5 and 8000 Hz at 1.
  auto filter = makeFilter(c, BiquadFilterType::Lowpass, 500 * std::pow(16, p.tone));
  connectChain(click, filter, decayGain(c, out, t, 0.25 * L, 0.0007));
}

void snareDrum(BaseAudioContext& c, const Destination& out, double t, const VoiceParams& p, double L) {
  auto low = makeOscillator(c, Waveform::Sine, 238, t, t + 0.4);
  // Tone shifts the balance between the two sines: at 0 the low one peaks at 0.3 L and the high
  // one at 0.06 L, at 1 the other way round.
  low->connect(decayGain(c, out, t, 0.3 * L * (1 - 0.8 * p.tone), 0.04));

  auto high = makeOscillator(c, Waveform::Sine, 476, t, t + 0.4);
  high->connect(decayGain(c, out, t, 0.3 * L * (0.2 + 0.8 * p.tone), 0.03));

  // Made even at snappy 0, so the random draws that later notes get do not depend on the knob.
  auto noise = makeNoise(c, t, t + 0.4);
  auto filter = makeFilter(c, BiquadFilterType::Highpass, 1800);
  connectChain(noise, filter, decayGain(c, out, t, 0.25 * L * p.snappy, 0.05));
}

void tom(BaseAudioContext& c, const Destination& out, double t, const VoiceParams& p, double L,
         const TomTuning& tuning) {
  // Up to 0.2 octave either way of the base pitch.
  const double f = tuning.baseHz * std::pow(2, (p.tuning - 0.5) * 0.4);
  auto body = makeOscillator(c, Waveform::Sine, f, t, t + 8 * tuning.tau);
  body->frequency().setValueAtTime(static_cast<float>(f * tuning.sweepRatio), t);
  body->frequency().setTargetAtTime(static_cast<float>(f), t, 0.06);
  body->connect(decayGain(c, out, t, 0.45 * L, tuning.tau));
}

}  // namespace kelvane::audio::recipes
