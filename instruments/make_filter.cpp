/*
 * Lets voices compute filter settings in double, narrowing them to float only here; connecting the
 * filter is left to the caller.
 */
#include "instruments/primitives.h"

namespace kelvane::audio {

std::shared_ptr<BiquadFilterNode> makeFilter(BaseAudioContext& context, BiquadFilterType type, double frequency,
                                             double Q) {
  return context.createBiquadFilter(
      {.type = type, .frequency = static_cast<float>(frequency), .Q = static_cast<float>(Q)});
}

}  // namespace kelvane::audio
