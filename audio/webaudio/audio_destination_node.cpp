/*
 * Gives a context's graph its end point: the render half copies the block it receives, and the
 * control half has one input and no output.
 */
#include "audio/webaudio/audio_destination_node.h"

#include <cstring>

#include "audio/render/render_node.h"

namespace kelvane::audio {

namespace render {
namespace {
class DestinationRender final : public RenderNode {
 public:
  DestinationRender() : RenderNode(false) {}
  bool process(const Quantum&, const float* input, float* output) override {
    // Without input the output block is left unwritten; false tells the caller so.
    if (!input) return false;
    std::memcpy(output, input, sizeof(SampleBlock));
    return true;
  }
};
}  // namespace

RenderNode* makeDestinationRender() { return new DestinationRender; }
}  // namespace render

AudioDestinationNode::AudioDestinationNode(BaseAudioContext& context, render::RenderNode* renderNode)
    : AudioNode(context, renderNode, 1, 0, /*addToGraph=*/false) {}

AudioDestinationNode::~AudioDestinationNode() = default;

}  // namespace kelvane::audio
