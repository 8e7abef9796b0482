#pragma once
// Lowers the level of loud passages (W3C Web Audio DynamicsCompressorNode); its parameters are
// k-rate: read once per render quantum.
#include <atomic>
#include <memory>

#include "audio/webaudio/audio_node.h"
#include "audio/webaudio/audio_param.h"

namespace kelvane::audio {

namespace render {
class CompressorRender;
}

struct DynamicsCompressorOptions {
  float threshold = -24;  // dB
  float knee = 30;        // dB
  float ratio = 12;
  float attack = 0.003f;  // s
  float release = 0.25f;  // s
};

class DynamicsCompressorNode : public AudioNode {
 public:
  DynamicsCompressorNode(BaseAudioContext& context, const DynamicsCompressorOptions& options);

  AudioParam& threshold() { return threshold_; }
  AudioParam& knee() { return knee_; }
  AudioParam& ratio() { return ratio_; }
  AudioParam& attack() { return attack_; }
  AudioParam& release() { return release_; }
  // The gain reduction in dB at the last rendered quantum.
  float reduction() const;

 private:
  DynamicsCompressorNode(BaseAudioContext& context, render::CompressorRender* renderNode,
                         const DynamicsCompressorOptions& options);
  std::shared_ptr<std::atomic<float>> reduction_;
  AudioParam threshold_, knee_, ratio_, attack_, release_;
};

}  // namespace kelvane::audio
