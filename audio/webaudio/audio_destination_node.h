#pragma once
// Where a context's sound ends (W3C Web Audio AudioDestinationNode): the sum of its inputs.
#include "audio/webaudio/audio_node.h"

namespace kelvane::audio {

namespace render {
class RenderNode;
// The render side of a destination: passes the summed input on.
RenderNode* makeDestinationRender();
}  // namespace render

class AudioDestinationNode : public AudioNode {
 public:
  AudioDestinationNode(BaseAudioContext& context, render::RenderNode* renderNode);
  ~AudioDestinationNode() override;
};

}  // namespace kelvane::audio
