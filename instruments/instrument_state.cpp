/*
 * Makes a context's state on demand and copies it for a follow-on context. The copy shares the
 * noise buffer and cosine wave, but its generator advances separately.
 */
#include "instruments/instrument_state.h"

namespace kelvane::audio {

InstrumentState& instrumentStateOf(BaseAudioContext& context) {
  auto& state = context.instrumentState();
  if (!state) state = std::make_shared<InstrumentState>();
  return *state;
}

std::shared_ptr<InstrumentState> continuationOf(BaseAudioContext& context) {
  auto next = std::make_shared<InstrumentState>(instrumentStateOf(context));
  next->openHat.reset();
  return next;
}

}  // namespace kelvane::audio
