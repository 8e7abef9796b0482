#include "audio/webaudio/gain_node.h"

#include <cmath>

#include "audio/webaudio/base_audio_context.h"
#include "audio/render/render_node.h"

namespace kelvane::audio {

namespace render {

class GainRender final : public RenderNode {
 public:
  explicit GainRender(float value) : RenderNode(false), gain(value) {}

  bool wantsInput(const Quantum& q) override {
    valuesQuantum = q.index;
    constant = gain.render(q.firstFrame, kRenderQuantumFrames, q.sampleRate, values);
    return !(constant && values[0] == 0);
  }

  bool process(const Quantum& q, const float* input, float* output) override {
    // Silence in, silence out; the timeline catches up when it is next needed.
    if (!input || valuesQuantum != q.index) return false;
    if (constant) {
      const float g = values[0];
      if (g == 0) return false;
      for (std::size_t i = 0; i < kRenderQuantumFrames; ++i) output[i] = input[i] * g;
    } else {
      for (std::size_t i = 0; i < kRenderQuantumFrames; ++i) output[i] = input[i] * values[i];
    }
    return true;
  }

  AutomationTimeline gain;
  float values[kRenderQuantumFrames];  // this quantum's gain, worked out before the input
  bool constant = true;
  std::uint64_t valuesQuantum = ~std::uint64_t{0};
};

}  // namespace render

namespace {
render::GainRender* makeRender(const GainOptions& options) {
  if (!std::isfinite(options.gain)) throw TypeError("GainNode: gain must be a finite number");
  return new render::GainRender(options.gain);
}
}  // namespace

GainNode::GainNode(BaseAudioContext& context, const GainOptions& options)
    : GainNode(context, makeRender(options), options) {}

GainNode::GainNode(BaseAudioContext& context, render::GainRender* renderNode, const GainOptions& options)
    : AudioNode(context, renderNode, 1, 1),
      gain_(sharedEngine(), &renderNode->gain, "GainNode.gain", 1, options.gain) {}

}  // namespace kelvane::audio
