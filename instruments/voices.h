#pragma once
// Instrument voices: one note of one voice built into a context's graph at an exact time.
#include <array>
#include <memory>
#include <string_view>

#include "audio/webaudio/base_audio_context.h"
#include "instruments/voice_params.h"

namespace kelvane::audio {

// Builds one note of `voice` ("BD" … "CH", or an alternate voice "LC" "MC" "HC" "CL" "MA") at
// `time`, connected into `destination`, with its envelope peaks scaled by level² × `gain`. Builds
// nothing when that effective level is 0 or less, or for a code without a recipe. An effective
// level that is not a number fails the note with the engine's TypeError.
void playVoice(BaseAudioContext& context, const std::shared_ptr<AudioNode>& destination, std::string_view voice,
               double time, const VoiceParams& params, double gain = 1);

// The pitch and length of the toms and congas.
struct TomTuning {
  std::string_view voice;
  double baseHz;      // at tuning 0.5
  double tau;         // decay time constant, s; the note sounds for 8·tau
  double sweepRatio;  // the pitch starts this many times higher and falls back with tau 0.06 s
};

inline constexpr std::array<TomTuning, 6> TOM_TUNING = {{
    {"LT", 95, 0.08, 1.08},
    {"MT", 130, 0.07, 1.08},
    {"HT", 180, 0.06, 1.08},
    {"LC", 185, 0.035, 1},
    {"MC", 260, 0.035, 1},
    {"HC", 350, 0.035, 1},
}};

// The output gain of the open hi-hat built most recently in `context` (null before the first),
// which the next closed hi-hat chokes. Kept with the context and gone with it.
std::shared_ptr<GainNode>& openHatGains(BaseAudioContext& context);

// What a closed hat at `time` does to an open hat's output gain: drops every change from `time`
// on and lets it die out within milliseconds (from its value then, with time constant 5 ms).
void chokeOpenHat(GainNode& openHat, double time);

}  // namespace kelvane::audio
