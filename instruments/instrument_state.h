#pragma once
// What the instruments keep with one context, made at its first note and gone with it: the noise
// buffer, the cosine wave, the random generator, the open hat a closed hat chokes, and the metal
// list the context was handed, if any.
#include <memory>
#include <random>
#include <variant>
#include <vector>

#include "audio/webaudio/base_audio_context.h"
#include "instruments/metal_list.h"

namespace kelvane::audio {

class InstrumentState {
 public:
  std::shared_ptr<AudioBuffer> noiseBuffer;        // one second of noise, filled at the first noise source
  std::shared_ptr<const PeriodicWave> cosineWave;  // made by the first cosine oscillator
  std::mt19937_64 random;
  bool randomSeeded = false;                       // seeded at the first draw
  std::shared_ptr<GainNode> openHat;               // the latest open hat, until a closed hat chokes it
  // Read in place of METAL_HZ when set: a list of the context's own, or the program's list it follows.
  std::variant<std::monostate, std::vector<double>, const MetalList*> metalHz;
};

// The state of `context`, made on first use.
InstrumentState& instrumentStateOf(BaseAudioContext& context);

// What notes built into another context need to go on where `context` leaves off, as if they
// were built into it after its own: the generator's state, the noise buffer, the cosine wave and
// the metal list. Not the open hat: a closed hat chokes only within its own context. Hand it to
// the next context with `next.instrumentState() = continuationOf(previous)`, before its first note.
std::shared_ptr<InstrumentState> continuationOf(BaseAudioContext& context);

}  // namespace kelvane::audio
