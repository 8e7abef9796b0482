#include "audio/webaudio/gain_node.h"

#include <algorithm>
#include <cmath>

#include "audio/webaudio/base_audio_context.h"
#include "audio/dsp/dsp_kernels.h"
#include "audio/render/render_node.h"

namespace kelvane::audio {

namespace render {

class GainRender final : public RenderNode {
 public:
  explicit GainRender(float value) : RenderNode(false), gain(value) {}

  // A quantum whose every multiplier is exactly 0 needs no input: what feeds only this gain is not
  // rendered (its sources catch up when next heard).
  bool wantsInput(const Quantum& q) override {
    valuesQuantum = q.index;
    constant = gain.render(q.firstFrame, kRenderQuantumFrames, q.sampleRate, values);
    silent = constant ? values[0] == 0 : std::all_of(values, values + kRenderQuantumFrames, [](float g) { return g == 0; });
    return !silent;
  }

  // Once released, a gain held at exactly 0 with nothing ahead can never pass a sound again.
  bool silentForGood() const override { return gain.heldAt(0); }

  bool process(const Quantum& q, const float* input, float* output) override {
    // Silence in, silence out; the timeline catches up when it is next needed.
    if (!input || valuesQuantum != q.index || silent) return false;
    if (constant) scaleSamples(input, values[0], output, kRenderQuantumFrames);
    else multiplySamples(input, values, output, kRenderQuantumFrames);
    return true;
  }

  AutomationTimeline gain;
  float values[kRenderQuantumFrames];  // this quantum's gain, worked out before the input
  bool constant = true;
  bool silent = false;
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
