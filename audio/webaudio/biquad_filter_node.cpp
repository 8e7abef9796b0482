/*
 * Filters a signal with a second-order section whose frequency and Q can be automated. The
 * control-side node owns two AudioParams that write to timelines inside its render half, and
 * setType() posts the new type there. For each quantum the render half first finds out whether
 * both parameters are constant: if so, one set of coefficients serves the whole block and is kept
 * for the next, otherwise a set is worked out for each sample. Both ways share one filter state,
 * so switching between them does not interrupt the signal.
 */
#include "audio/webaudio/biquad_filter_node.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "audio/webaudio/base_audio_context.h"
#include "audio/dsp/biquad_coefficients.h"
#include "audio/dsp/dsp_kernels.h"
#include "audio/dsp/shared_biquad_filters.h"
#include "audio/render/engine.h"
#include "audio/render/render_graph.h"

namespace kelvane::audio {

BiquadFilterType biquadFilterTypeFromString(std::string_view name) {
  // The match is exact, so "Lowpass" with a capital is rejected.
  if (name == "lowpass") return BiquadFilterType::Lowpass;
  if (name == "highpass") return BiquadFilterType::Highpass;
  if (name == "bandpass") return BiquadFilterType::Bandpass;
  throw TypeError("BiquadFilterNode.type: unsupported filter type \"" + std::string(name) +
                  "\" (lowpass, highpass or bandpass)");
}

std::string_view toString(BiquadFilterType type) {
  switch (type) {
    case BiquadFilterType::Lowpass: return "lowpass";
    case BiquadFilterType::Highpass: return "highpass";
    case BiquadFilterType::Bandpass: return "bandpass";
  }
  return "lowpass";
}

namespace render {

class BiquadRender final : public RenderNode {
 public:
  // Looks up the coefficients for the starting settings while the node is being made, ahead of its
  // first quantum. The timelines are given the address of paramsHeld, so the object must stay
  // where it was allocated.
  BiquadRender(const BiquadFilterOptions& o, float sampleRate)
      : RenderNode(false),
        type(o.type),
        frequency(o.frequency),
        q(o.Q),
        made{sharedBiquadFilter(biquadCoefficients(o.type, o.frequency, o.Q, sampleRate)), o.type, o.frequency, o.Q,
             sampleRate} {
    frequency.clearOnChange(&paramsHeld);
    q.clearOnChange(&paramsHeld);
  }

  bool process(const Quantum& quantum, const float* input, float* output) override {
    float freqs[kRenderQuantumFrames], qs[kRenderQuantumFrames];
    bool freqConstant = true, qConstant = true;
    // Only element 0 of each array is filled here, which is all the constant path reads.
    if (paramsHeld) {
      freqs[0] = heldFrequency;
      qs[0] = heldQ;
    } else {
      // heldValue() is tried first and fills element 0; render() runs only when it fails, and its
      // result tells whether the block came out constant.
      freqConstant = frequency.heldValue(freqs[0]) ||
                     frequency.render(quantum.firstFrame, kRenderQuantumFrames, quantum.sampleRate, freqs);
      qConstant = q.heldValue(qs[0]) || q.render(quantum.firstFrame, kRenderQuantumFrames, quantum.sampleRate, qs);
      // Asked again after rendering; both must hold, since one flag lets the next quantum skip
      // both timelines.
      paramsHeld = frequency.heldValue(heldFrequency) && q.heldValue(heldQ);
    }
    if (freqConstant && qConstant) {
      // Coefficients are worked out again only when a value or the type changes.
      if (!haveCoefficients || freqs[0] != lastFrequency || qs[0] != lastQ || type != lastType) {
        if (made.filter && made.matches(type, freqs[0], qs[0], quantum.sampleRate)) {
          current = made.filter;
        } else {
          constantFilter = biquadFilterFor(biquadCoefficients(type, freqs[0], qs[0], quantum.sampleRate));
          current = &constantFilter;
        }
        lastFrequency = freqs[0];
        lastQ = qs[0];
        lastType = type;
        haveCoefficients = true;
      }
      filterConstant(input, output);
    } else {
      // Makes the next constant quantum choose its filter anew, even if the values equal the last
      // constant ones.
      haveCoefficients = false;
      // Declared outside the lambda because the lambda returns a reference to it.
      BiquadCoefficients c;
      filter(input, output, [&](std::size_t i) -> const BiquadCoefficients& {
        // A constant parameter has only element 0 to read: with frequency ramping and Q steady
        // this uses freqs[i] and qs[0].
        c = biquadCoefficients(type, freqs[freqConstant ? 0 : i], qs[qConstant ? 0 : i], quantum.sampleRate);
        return c;
      });
    }
    return true;
  }

  // Past inputs must be exactly zero, because they still feed the next two outputs; past outputs
  // only have to be quiet. With x1 and x2 at 0, a y1 of 1e-6 still rings and one of 5e-8 does not.
  bool ringsWithoutInput() const override {
    constexpr double kQuiet = 1e-7;  // about -140 dB
    const bool rings = std::abs(state.y1) > kQuiet || std::abs(state.y2) > kQuiet || state.x1 != 0 || state.x2 != 0;
    return rings;
  }

  // The usual case: one set of coefficients for the whole quantum.
  void filterConstant(const float* input, float* output) {
    biquadFilter(*current, state, input, output, kRenderQuantumFrames);
    if (!input && !ringsWithoutInput()) state = {};  // settle fully before sleeping
  }

  template <class CoefficientsAt>
  void filter(const float* input, float* output, CoefficientsAt coefficientsAt) {
    for (std::size_t i = 0; i < kRenderQuantumFrames; ++i) {
      const BiquadCoefficients& c = coefficientsAt(i);
      const double x = input ? input[i] : 0.0;
      BiquadState& s = state;
      const double y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
      // The older slot is filled first; the other way round, x2 would receive the new sample and
      // the previous one would be lost.
      s.x2 = s.x1;
      s.x1 = x;
      s.y2 = s.y1;
      s.y1 = y;
      output[i] = static_cast<float>(y);
    }
    if (!input && !ringsWithoutInput()) state = {};  // settle fully before sleeping
  }

  // The filter for the settings the node was made with, shared with every node made so (null when
  // the store is full): used while they hold, as they do for a drum voice's filters.
  struct MadeWith {
    const BiquadFilter* filter;
    BiquadFilterType type;
    float frequency, q;
    double sampleRate;
    bool matches(BiquadFilterType t, float f, float qValue, double rate) const {
      return t == type && f == frequency && qValue == q && rate == sampleRate;
    }
  };

  BiquadFilterType type;
  // Both parameters hold heldFrequency and heldQ until an event comes (clearOnChange): the
  // timelines need not be read.
  bool paramsHeld = false;
  float heldFrequency = 0, heldQ = 0;
  AutomationTimeline frequency, q;
  // May point into this very object, so a copied or moved node would need it set again.
  const BiquadFilter* current = nullptr;  // made.filter or constantFilter, while haveCoefficients
  MadeWith made;
  BiquadFilter constantFilter;  // the coefficients while they stay the same, when not the shared ones
  float lastFrequency = 0, lastQ = 0;
  BiquadFilterType lastType = BiquadFilterType::Lowpass;
  bool haveCoefficients = false;
  BiquadState state;
};

}  // namespace render

namespace {
render::BiquadRender* makeRender(const BiquadFilterOptions& o, float sampleRate) {
  // Checked before the allocation and before the base class is built, so a throw leaves nothing to
  // free or release.
  if (!std::isfinite(o.frequency) || !std::isfinite(o.Q))
    throw TypeError("BiquadFilterNode: frequency and Q must be finite numbers");
  return new render::BiquadRender(o, sampleRate);
}
}  // namespace

BiquadFilterNode::BiquadFilterNode(BaseAudioContext& context, const BiquadFilterOptions& options)
    : BiquadFilterNode(context, makeRender(options, context.sampleRate()), options) {}

// Takes the render half ready-made, because the base and both parameters need its address. The
// literals are what defaultValue() reports: with options.frequency at 1000, value() starts at 1000
// and defaultValue() stays 350.
BiquadFilterNode::BiquadFilterNode(BaseAudioContext& context, render::BiquadRender* renderNode,
                                   const BiquadFilterOptions& options)
    : AudioNode(context, renderNode, 1, 1),
      render_(renderNode),
      type_(options.type),
      frequency_(sharedEngine(), &renderNode->frequency, "BiquadFilterNode.frequency", 350, options.frequency),
      q_(sharedEngine(), &renderNode->q, "BiquadFilterNode.Q", 1, options.Q) {}

void BiquadFilterNode::setType(BiquadFilterType type) {
  // type() shows the new type at once; the sound follows when the closure has run and process()
  // sees that it differs from lastType. The filter state is kept.
  type_ = type;
  render::BiquadRender* node = render_;
  engine().submit([node, type](render::Graph&) { node->type = type; });
}

}  // namespace kelvane::audio
