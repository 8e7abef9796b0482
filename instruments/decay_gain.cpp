/*
 * Builds a note's envelope as a jump to the peak, then a decay from the same instant. The jump is
 * scheduled first so that the decay starts from it.
 */
#include "instruments/primitives.h"

namespace kelvane::audio {

std::shared_ptr<GainNode> decayGain(BaseAudioContext& context, const std::shared_ptr<AudioNode>& destination,
                                    double time, double peak, double tau) {
  auto gain = context.createGain({.gain = 0});
  gain->gain().setValueAtTime(static_cast<float>(peak), time);
  gain->gain().setTargetAtTime(0, time, tau);
  gain->connect(destination);
  return gain;
}

}  // namespace kelvane::audio
