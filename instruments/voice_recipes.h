/*
 * Each recipe builds the whole graph of one note, from sources through filters and envelopes into
 * `out`, with its times counted from `t`. L scales the envelopes, so recipes do not read the level
 * from `p`.
 */
#pragma once
// The recipe of each voice, called by playVoice with the effective level L = level² × gain.
#include <memory>

#include "audio/webaudio/base_audio_context.h"
#include "instruments/voice_params.h"
#include "instruments/voices.h"

namespace kelvane::audio::recipes {

using Destination = std::shared_ptr<AudioNode>;

// Reads the tone and decay knobs.
void bassDrum(BaseAudioContext& c, const Destination& out, double t, const VoiceParams& p, double L);
// Reads the tone and snappy knobs.
void snareDrum(BaseAudioContext& c, const Destination& out, double t, const VoiceParams& p, double L);
// Reads only the tuning knob; pitch, sweep and decay time come from `tuning`.
void tom(BaseAudioContext& c, const Destination& out, double t, const VoiceParams& p, double L,
         const TomTuning& tuning);
void rimShot(BaseAudioContext& c, const Destination& out, double t, double L);
void claves(BaseAudioContext& c, const Destination& out, double t, double L);
void handClap(BaseAudioContext& c, const Destination& out, double t, double L);
void maracas(BaseAudioContext& c, const Destination& out, double t, double L);
void cowbell(BaseAudioContext& c, const Destination& out, double t, double L);
void cymbal(BaseAudioContext& c, const Destination& out, double t, const VoiceParams& p, double L);
// Records its output gain as the one to choke.
void openHat(BaseAudioContext& c, const Destination& out, double t, const VoiceParams& p, double L);
// Chokes the open hat built last, so hats must be built in playing order.
void closedHat(BaseAudioContext& c, const Destination& out, double t, double L);

}  // namespace kelvane::audio::recipes
