#pragma once
// Multiplies its input by `gain` (W3C Web Audio GainNode).
#include "audio/webaudio/audio_node.h"
#include "audio/webaudio/audio_param.h"

namespace kelvane::audio {

namespace render {
class GainRender;
}

struct GainOptions {
  float gain = 1;
};

class GainNode : public AudioNode {
 public:
  GainNode(BaseAudioContext& context, const GainOptions& options);
  AudioParam& gain() { return gain_; }

 private:
  GainNode(BaseAudioContext& context, render::GainRender* renderNode, const GainOptions& options);
  AudioParam gain_;
};

}  // namespace kelvane::audio
