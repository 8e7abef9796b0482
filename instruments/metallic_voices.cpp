// Cowbell, cymbal and the hi-hats, all made from the metallic bank.
#include <cmath>

#include "instruments/primitives.h"
#include "instruments/voice_recipes.h"

namespace kelvane::audio::recipes {

void cowbell(BaseAudioContext& c, const Destination& out, double t, double L) {
  auto envelope = c.createGain({.gain = 0});
  envelope->connect(out);
  // Two-stage decay: a quick fall from 0.6 L towards 0.18 L, at about 0.19 L after 15 ms, then a
  // slower fade to 0 from there.
  envelope->gain().setValueAtTime(static_cast<float>(0.6 * L), t);
  envelope->gain().setTargetAtTime(static_cast<float>(0.18 * L), t, 0.004);
  envelope->gain().setTargetAtTime(0, t + 0.015, 0.07);

  // Passed explicitly, so the cowbell keeps its pitch whatever metal list the context was handed.
  const double frequencies[] = {540, 800};
  auto bank = metal(c, t, t + 0.6, frequencies);
  auto band = makeFilter(c, BiquadFilterType::Bandpass, 800, 1.5);
  connectChain(bank, band, envelope);
}

void cymbal(BaseAudioContext& c, const Destination& out, double t, const VoiceParams& p, double L) {
  // From 0.11 s at decay 0 to 0.385 s at 1.
  const double tau = 0.11 * std::pow(3.5, p.decay);
  auto bank = metal(c, t, t + 8 * tau);
  auto high = makeFilter(c, BiquadFilterType::Highpass, 3000);
  bank->connect(high);

  auto lowBand = makeFilter(c, BiquadFilterType::Bandpass, 3500, 1);
  // Tone crossfades the bands: at 0 only this one sounds, at 1 only the upper one, which decays
  // twice as fast.
  high->connect(lowBand)->connect(decayGain(c, out, t, 3.6 * L * (1 - p.tone), tau));

  auto highBand = makeFilter(c, BiquadFilterType::Highpass, 7000);
  high->connect(highBand)->connect(decayGain(c, out, t, 3.6 * L * p.tone, tau / 2));
}

void openHat(BaseAudioContext& c, const Destination& out, double t, const VoiceParams& p, double L) {
  const double tau = 0.035 * std::pow(4, p.decay);
  // Replaces the gain of an earlier open hat, which then rings out unchoked.
  openHatGains(c) = makeHat(c, out, t, L, tau);
}

void closedHat(BaseAudioContext& c, const Destination& out, double t, double L) {
  if (const auto& open = openHatGains(c)) chokeOpenHat(*open, t);
  makeHat(c, out, t, L, 0.012);
}

}  // namespace kelvane::audio::recipes

namespace kelvane::audio {

void chokeOpenHat(GainNode& openHat, double time) {
  // Drops events from `time` on but keeps a decay begun earlier, so the 5 ms fall starts from the
  // level reached by then. An open hat struck at exactly `time` loses its strike and stays silent.
  openHat.gain().cancelScheduledValues(time);
  openHat.gain().setTargetAtTime(0, time, 0.005);
}

}  // namespace kelvane::audio
