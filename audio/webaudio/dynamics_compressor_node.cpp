/*
 * Splits a compressor into a render node, which runs the kernel one quantum at a time, and a
 * control-side node whose five parameters each point at a timeline inside it. The public
 * constructor has the options checked and the render node built, then delegates to the private
 * one, which ties the two together. The measured gain reduction comes back through one shared
 * atomic float.
 */
#include "audio/webaudio/dynamics_compressor_node.h"

#include <cmath>

#include "audio/webaudio/base_audio_context.h"
#include "audio/dsp/dynamics_compressor_kernel.h"
#include "audio/render/render_graph.h"

namespace kelvane::audio {

namespace render {

class CompressorRender final : public RenderNode {
 public:
  CompressorRender(const DynamicsCompressorOptions& o, float sampleRate, std::shared_ptr<std::atomic<float>> r)
      : RenderNode(false),
        threshold(o.threshold),
        knee(o.knee),
        ratio(o.ratio),
        attack(o.attack),
        release(o.release),
        kernel(sampleRate),
        reduction(std::move(r)),
        tailQuanta(static_cast<int>(2 * sampleRate / kRenderQuantumFrames)) {
    processWithoutInput();
  }

  // Settings are sampled at the quantum's first frame, so a change that falls inside a quantum is
  // heard from the next one.
  bool process(const Quantum& q, const float* input, float* output) override {
    // The kernel clamps each setting to the standard's range.
    const CompressorSettings settings{threshold.valueAt(q.firstFrame, q.sampleRate),
                                      knee.valueAt(q.firstFrame, q.sampleRate),
                                      ratio.valueAt(q.firstFrame, q.sampleRate),
                                      attack.valueAt(q.firstFrame, q.sampleRate),
                                      release.valueAt(q.firstFrame, q.sampleRate)};
    // A null input becomes zeros, so the kernel can still play out what it holds.
    static const float kSilence[kRenderQuantumFrames] = {};
    kernel.process(input ? input : kSilence, output, kRenderQuantumFrames, settings);
    // Relaxed order is enough: the reader takes this one number and relies on no other data
    // written with it.
    reduction->store(kernel.reductionDb(), std::memory_order_relaxed);
    // The look-ahead delay and the release keep it working for a while after the input stops.
    quietQuanta = input ? 0 : quietQuanta + 1;
    return true;
  }

  // The tail lasts two seconds: at 48000 Hz tailQuanta is 2 * 48000 / 128 = 750, so the 750th
  // quantum in a row without input turns this false. Any quantum with input sets the count back to
  // 0.
  bool ringsWithoutInput() const override { return quietQuanta < tailQuanta; }

  AutomationTimeline threshold, knee, ratio, attack, release;
  DynamicsCompressorKernel kernel;
  std::shared_ptr<std::atomic<float>> reduction;
  const int tailQuanta;
  int quietQuanta = 0;
};

}  // namespace render

namespace {
render::CompressorRender* makeRender(const DynamicsCompressorOptions& o, float sampleRate,
                                     const std::shared_ptr<std::atomic<float>>& reduction) {
  // Checked before the allocation, so a refused option leaves no render node behind.
  for (float v : {o.threshold, o.knee, o.ratio, o.attack, o.release})
    if (!std::isfinite(v)) throw TypeError("DynamicsCompressorNode: every setting must be a finite number");
  return new render::CompressorRender(o, sampleRate, reduction);
}
}  // namespace

DynamicsCompressorNode::DynamicsCompressorNode(BaseAudioContext& context, const DynamicsCompressorOptions& options)
    : DynamicsCompressorNode(context,
                             makeRender(options, context.sampleRate(), std::make_shared<std::atomic<float>>(0.0f)),
                             options) {}

// Needs the node makeRender() built, since it dereferences it for the timelines and the reduction
// value.
DynamicsCompressorNode::DynamicsCompressorNode(BaseAudioContext& context, render::CompressorRender* renderNode,
                                               const DynamicsCompressorOptions& o)
    : AudioNode(context, renderNode, 1, 1),
      reduction_(renderNode->reduction),
      threshold_(sharedEngine(), &renderNode->threshold, "DynamicsCompressorNode.threshold", -24, o.threshold),
      knee_(sharedEngine(), &renderNode->knee, "DynamicsCompressorNode.knee", 30, o.knee),
      ratio_(sharedEngine(), &renderNode->ratio, "DynamicsCompressorNode.ratio", 12, o.ratio),
      attack_(sharedEngine(), &renderNode->attack, "DynamicsCompressorNode.attack", 0.003f, o.attack),
      release_(sharedEngine(), &renderNode->release, "DynamicsCompressorNode.release", 0.25f, o.release) {}

float DynamicsCompressorNode::reduction() const { return reduction_->load(std::memory_order_relaxed); }

}  // namespace kelvane::audio
