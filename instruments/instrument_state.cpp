#include "instruments/instrument_state.h"

namespace kelvane::audio {

InstrumentState& instrumentStateOf(BaseAudioContext& context) {
  auto& state = context.instrumentState();
  if (!state) state = std::make_shared<InstrumentState>();
  return *state;
}

}  // namespace kelvane::audio
