/*
 * Runs the metallic bank through two filters into a decaying gain, which is returned so that a
 * caller can cut the sound short later. The bank stops after 8 tau, with about 0.03% of the peak
 * left.
 */
#include "instruments/primitives.h"

namespace kelvane::audio {

std::shared_ptr<GainNode> makeHat(BaseAudioContext& context, const std::shared_ptr<AudioNode>& destination,
                                  double start, double level, double tau) {
  const double stop = start + 8 * tau;
  auto output = decayGain(context, destination, start, 3 * level, tau);
  auto bank = metal(context, start, stop);
  auto band = makeFilter(context, BiquadFilterType::Bandpass, 10000, 1);
  auto high = makeFilter(context, BiquadFilterType::Highpass, 7000);
  connectChain(bank, band, high, output);
  return output;
}

}  // namespace kelvane::audio
