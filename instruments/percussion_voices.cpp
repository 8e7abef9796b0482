// Rim shot, claves, hand clap and maracas.
#include "instruments/primitives.h"
#include "instruments/voice_recipes.h"

namespace kelvane::audio::recipes {

void rimShot(BaseAudioContext& c, const Destination& out, double t, double L) {
  // Both tones meet in this one highpass, each through its own envelope.
  std::shared_ptr<AudioNode> shared = makeFilter(c, BiquadFilterType::Highpass, 300);
  shared->connect(out);
  for (const double f : {455.0, 1667.0}) {
    auto tone = makeOscillator(c, Waveform::Sine, f, t, t + 0.05);
    tone->connect(decayGain(c, shared, t, 0.25 * L, 0.006));
  }
}

void claves(BaseAudioContext& c, const Destination& out, double t, double L) {
  auto tone = makeOscillator(c, Waveform::Sine, 2500, t, t + 0.12);
  tone->connect(decayGain(c, out, t, 0.45 * L, 0.015));
}

void handClap(BaseAudioContext& c, const Destination& out, double t, double L) {
  // Long enough for the tail below: from its top at 30 ms, 0.37 s is over nine of its time
  // constants.
  auto noise = makeNoise(c, t, t + 0.4);
  auto band = makeFilter(c, BiquadFilterType::Bandpass, 1000, 1.2);
  noise->connect(band);

  // Four quick bursts: the same gain struck again every 10 ms.
  const auto peak = static_cast<float>(1.1 * L);
  // This strikes the first burst at t and the loop adds the other three. Each has fallen to about
  // 4% of the peak when the next begins, and each needs its own decay after the jump.
  auto bursts = decayGain(c, out, t, peak, 0.003);
  for (const double strike : {t + 0.01, t + 0.02, t + 0.03}) {
    bursts->gain().setValueAtTime(peak, strike);
    bursts->gain().setTargetAtTime(0, strike, 0.003);
  }
  band->connect(bursts);

  auto tail = c.createGain({.gain = 0});
  // Anchors the ramp at t; without this event it would not be tied to the start of the note. The
  // tail swells under the bursts and starts to fade as the last one is struck.
  tail->gain().setValueAtTime(0, t);
  tail->gain().linearRampToValueAtTime(static_cast<float>(0.2 * L), t + 0.03);
  tail->gain().setTargetAtTime(0, t + 0.03, 0.04);
  tail->connect(out);
  band->connect(tail);
}

void maracas(BaseAudioContext& c, const Destination& out, double t, double L) {
  auto noise = makeNoise(c, t, t + 0.08);
  // Two equal highpasses in series double the slope below 5 kHz, from 12 to 24 dB per octave.
  auto first = makeFilter(c, BiquadFilterType::Highpass, 5000);
  auto second = makeFilter(c, BiquadFilterType::Highpass, 5000);
  connectChain(noise, first, second, decayGain(c, out, t, 0.3 * L, 0.008));
}

}  // namespace kelvane::audio::recipes
