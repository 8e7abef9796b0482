#include "instruments/primitives.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "instruments/instrument_state.h"
#include "instruments/random_source.h"

namespace kelvane::audio {

void useMetalHz(BaseAudioContext& context, std::vector<double> frequencies) {
  instrumentStateOf(context).metalHz = std::move(frequencies);
}

void followMetalList(BaseAudioContext& context, const MetalList& list) { instrumentStateOf(context).metalHz = &list; }

std::span<const double> metalHzOf(BaseAudioContext& context) {
  const auto& handed = instrumentStateOf(context).metalHz;
  if (const auto* own = std::get_if<std::vector<double>>(&handed)) return *own;
  if (const auto* followed = std::get_if<const MetalList*>(&handed)) return (*followed)->frequencies();
  return METAL_HZ;
}

double startLead(BaseAudioContext& context) {
  double lead = 1.0 / 540;  // the cowbell's lower bank frequency
  for (const double f : metalHzOf(context))
    if (f > 0 && std::isfinite(1 / f)) lead = std::max(lead, 1 / f);
  return lead;
}

std::shared_ptr<GainNode> metal(BaseAudioContext& context, double start, double stop) {
  // A copy, so the loop below is safe whatever the list holds.
  const auto list = metalHzOf(context);
  const std::vector<double> frequencies(list.begin(), list.end());
  return metal(context, start, stop, frequencies);
}

std::shared_ptr<GainNode> metal(BaseAudioContext& context, double start, double stop,
                                std::span<const double> frequencies) {
  // An empty list gives a level that is not a number; the ramp refuses it before any oscillator is made.
  const double level = frequencies.empty() ? std::numeric_limits<double>::infinity()
                                           : 1.0 / static_cast<double>(frequencies.size());
  auto mix = context.createGain({.gain = 0});
  mix->gain().setValueAtTime(0, start);
  mix->gain().linearRampToValueAtTime(static_cast<float>(level), start + 0.001);
  for (const double f : frequencies) {
    // Start up to one period early (never before 0) so the wave stands at a random point of its
    // cycle when the mix gain opens.
    const double early = start - randomUnit(context) / f;
    const double oscillatorStart = std::isnan(early) ? early : std::max(0.0, early);
    makeOscillator(context, Waveform::Square, f, oscillatorStart, stop)->connect(mix);
  }
  return mix;
}

}  // namespace kelvane::audio
