/*
 * Turns one note into a call of its voice's recipe. The level and gain are combined first, and a
 * note that comes out silent ends there; otherwise the voice code picks the recipe, and an unknown
 * code builds nothing. The two hat recipes meet through a slot in the context's instrument state.
 */
#include <cmath>
#include <string_view>

#include "instruments/instrument_state.h"
#include "instruments/voice_recipes.h"

namespace kelvane::audio {

// Returned by reference: the open hat assigns to this slot and the closed hat reads it.
std::shared_ptr<GainNode>& openHatGains(BaseAudioContext& context) { return instrumentStateOf(context).openHat; }

void playVoice(BaseAudioContext& context, const std::shared_ptr<AudioNode>& destination, std::string_view voice,
               double time, const VoiceParams& params, double gain) {
  // The knob acts squared: level 0.5 at gain 1 gives 0.25.
  const double L = params.level * params.level * gain;
  // Comes before the code is looked at, so a silent closed hat chokes nothing. NaN goes on and
  // fails at the first envelope.
  if (L <= 0) return;
  using namespace recipes;
  if (voice == "BD") return bassDrum(context, destination, time, params, L);
  if (voice == "SD") return snareDrum(context, destination, time, params, L);
  // The voices in this table share one recipe and differ only in their tuning row.
  for (const TomTuning& row : TOM_TUNING)
    if (voice == row.voice) return tom(context, destination, time, params, L, row);
  if (voice == "RS") return rimShot(context, destination, time, L);
  if (voice == "CL") return claves(context, destination, time, L);
  if (voice == "CP") return handClap(context, destination, time, L);
  if (voice == "MA") return maracas(context, destination, time, L);
  if (voice == "CB") return cowbell(context, destination, time, L);
  if (voice == "CY") return cymbal(context, destination, time, params, L);
  if (voice == "OH") return openHat(context, destination, time, params, L);
  if (voice == "CH") return closedHat(context, destination, time, L);
}

}  // namespace kelvane::audio
