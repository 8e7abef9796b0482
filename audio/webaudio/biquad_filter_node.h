#pragma once
// Second-order filter (W3C Web Audio BiquadFilterNode) of the three types the instruments use,
// with the standard's coefficient formulas: for "lowpass" and "highpass" Q is a resonance in dB,
// for "bandpass" the quality factor of the band.
#include <string_view>

#include "audio/dsp/biquad_coefficients.h"
#include "audio/webaudio/audio_node.h"
#include "audio/webaudio/audio_param.h"

namespace kelvane::audio {

namespace render {
class BiquadRender;
}

// "lowpass", "highpass" or "bandpass"; anything else is a TypeError naming the value.
BiquadFilterType biquadFilterTypeFromString(std::string_view name);
std::string_view toString(BiquadFilterType type);

struct BiquadFilterOptions {
  BiquadFilterType type = BiquadFilterType::Lowpass;
  float frequency = 350;
  float Q = 1;
};

class BiquadFilterNode : public AudioNode {
 public:
  BiquadFilterNode(BaseAudioContext& context, const BiquadFilterOptions& options);

  BiquadFilterType type() const { return type_; }
  void setType(BiquadFilterType type);
  AudioParam& frequency() { return frequency_; }
  AudioParam& Q() { return q_; }

 private:
  BiquadFilterNode(BaseAudioContext& context, render::BiquadRender* renderNode,
                   const BiquadFilterOptions& options);
  render::BiquadRender* render_;
  BiquadFilterType type_;
  AudioParam frequency_;
  AudioParam q_;
};

}  // namespace kelvane::audio
