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
  explicit GainRender(float value) : RenderNode(false), gain(value) { gain.clearOnChange(&held); }

  // A quantum whose every multiplier is exactly 0 needs no input: what feeds only this gain is not
  // rendered (its sources catch up when next heard).
  bool wantsInput(const Quantum& q) override {
    valuesQuantum = q.index;
    if (held || (held = gain.heldValue(constantGain))) {
      approaching = false;
      constant = true;
      silent = constantGain == 0;
      return !silent;
    }
    // An envelope's exponential approach is worked out as it multiplies the input, in one pass. It is
    // never 0 throughout (its first value is not, and it moves only towards its target).
    approaching = gain.approachOver(q.firstFrame, kRenderQuantumFrames, q.sampleRate, approach);
    if (approaching) {
      silent = false;
      return true;
    }
    constant = gain.render(q.firstFrame, kRenderQuantumFrames, q.sampleRate, values);
    constantGain = values[0];
    silent = constant ? constantGain == 0 : std::all_of(values, values + kRenderQuantumFrames, [](float g) { return g == 0; });
    return !silent;
  }

  void prefetchOnWake() const override { gain.prefetchEvents(); }

  // Once released, a gain held at exactly 0 with nothing ahead can never pass a sound again.
  bool silentForGood() const override { return gain.heldAt(0); }

  bool process(const Quantum& q, const float* input, float* output) override {
    if (valuesQuantum != q.index) return false;
    if (approaching) {
      // The curve moves on whatever comes in, as the timeline's own rendering would have moved it.
      const double after =
          input ? approachTimesSamples(input, approach.target, approach.distance, approach.decay, output, kRenderQuantumFrames)
                : approachTarget(approach.target, approach.distance, approach.decay, values, kRenderQuantumFrames);
      gain.approachDone(q.firstFrame + static_cast<Frame>(kRenderQuantumFrames), after);
      return input != nullptr;
    }
    // Silence in, silence out; the timeline catches up when it is next needed.
    if (!input || silent) return false;
    if (constant) scaleSamples(input, constantGain, output, kRenderQuantumFrames);
    else multiplySamples(input, values, output, kRenderQuantumFrames);
    return true;
  }

  // What every quantum reads first, next to the node's own fields; the block of values last (a
  // constant gain reads none of them, nor does an approach).
  std::uint64_t valuesQuantum = ~std::uint64_t{0};
  bool approaching = false;
  bool constant = true;
  bool silent = false;
  bool held = false;        // the timeline holds constantGain until an event comes (clearOnChange)
  float constantGain = 0;   // the gain while `constant`
  AutomationTimeline::Approach approach{};  // or the approach it follows, when `approaching`
  AutomationTimeline gain;
  float values[kRenderQuantumFrames];  // this quantum's gain, worked out before the input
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
