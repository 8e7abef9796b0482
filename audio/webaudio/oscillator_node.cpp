#include "audio/webaudio/oscillator_node.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "audio/webaudio/base_audio_context.h"
#include "audio/render/engine.h"
#include "audio/dsp/periodic_wave.h"
#include "audio/render/render_graph.h"

namespace kelvane::audio {

OscillatorType oscillatorTypeFromString(std::string_view name) {
  if (name == "sine") return OscillatorType::Sine;
  if (name == "square") return OscillatorType::Square;
  if (name == "sawtooth") return OscillatorType::Sawtooth;
  if (name == "triangle") return OscillatorType::Triangle;
  if (name == "custom")
    throw InvalidStateError("OscillatorNode.type: \"custom\" is set by setPeriodicWave(), not directly");
  throw TypeError("OscillatorNode.type: unsupported oscillator type \"" + std::string(name) + "\" (sine, square, sawtooth or triangle)");
}

namespace {
// Carries a wave to the render side; comes back as garbage holding the wave it replaced.
struct WaveHandoff final : render::Garbage {
  std::shared_ptr<const PeriodicWave> wave;
};

std::shared_ptr<const PeriodicWave> builtInWave(OscillatorType type, float sampleRate) {
  switch (type) {
    case OscillatorType::Square: return PeriodicWave::createSquare(sampleRate);
    case OscillatorType::Sawtooth: return PeriodicWave::createSawtooth(sampleRate);
    case OscillatorType::Triangle: return PeriodicWave::createTriangle(sampleRate);
    default: return PeriodicWave::createSine(sampleRate);
  }
}
}  // namespace

namespace render {

class OscillatorRender final : public RenderNode {
 public:
  OscillatorRender(std::shared_ptr<const PeriodicWave> w, float f)
      : RenderNode(true), wave(std::move(w)), frequency(f) {
    addsIntoSum();
    frequency.clearOnChange(&steadyHeld);
  }

  bool process(const Quantum& q, const float* /*input*/, float* output) override {
    return render<false>(q, output);
  }
  bool processAdding(const Quantum& q, float* sum) override { return render<true>(q, sum); }
  void prefetchOnWake() const override { frequency.prefetchEvents(); }

  // Writes the quantum into `out`, or adds it (kAdding).
  template <bool kAdding>
  bool render(const Quantum& q, float* out) {
    // The usual quantum, checked first without the rest's setup: playing on from the last one, all
    // of it, at the held frequency whose read is kept (kept only once playing).
    if (steadyHeld && nextFrame == q.firstFrame && startFrame_ <= q.firstFrame &&
        stopFrame_ >= q.firstFrame + static_cast<Frame>(kRenderQuantumFrames)) {
      nextFrame = q.firstFrame + static_cast<Frame>(kRenderQuantumFrames);
      if constexpr (kAdding) wave->addSteady(steady, phase, out, kRenderQuantumFrames);
      else wave->renderSteady(steady, phase, out, kRenderQuantumFrames);
      return true;
    }
    return renderAny<kAdding>(q, out);
  }

  template <bool kAdding>
  [[gnu::noinline]] bool renderAny(const Quantum& q, float* out) {
    const Frame first = q.firstFrame;
    const Frame end = first + static_cast<Frame>(kRenderQuantumFrames);
    if (stopFrame_ <= first || startFrame_ >= end) return false;
    const auto begin = static_cast<std::size_t>(std::max(first, startFrame_) - first);
    const auto stopAt = static_cast<std::size_t>(std::min(end, stopFrame_) - first);

    float freqs[kRenderQuantumFrames];
    const bool constant =
        frequency.heldValue(freqs[0]) || frequency.render(first + static_cast<Frame>(begin), stopAt - begin, q.sampleRate, freqs);
    if constexpr (!kAdding) {
      std::fill(out, out + begin, 0.0f);
      std::fill(out + stopAt, out + kRenderQuantumFrames, 0.0f);
    }
    if (!playing) {
      // The first frame lies up to one frame after the exact start time: begin the cycle there.
      playing = true;
      const double lead = (static_cast<double>(startFrame_) - startTime_ * q.sampleRate);
      phase = lead * wave->phaseIncrement(freqs[0]);
      phase -= std::floor(phase);
      nextFrame = startFrame_;
    }
    if (nextFrame < first + static_cast<Frame>(begin)) {
      // Quanta skipped while only a silent gain listened: move the phase on as if they had played.
      const Frame skipped = first + static_cast<Frame>(begin) - nextFrame;
      phase += static_cast<double>(skipped) * wave->phaseIncrement(freqs[0]);
      phase -= std::floor(phase);
    }
    nextFrame = first + static_cast<Frame>(stopAt);
    const std::size_t frames = stopAt - begin;
    if (constant) {
      // A held frequency keeps its read from one quantum to the next.
      if (!(steadyKept && freqs[0] == steadyFrequency)) {
        steady = wave->steadySetup(freqs[0], freqs[0] == preparedFrequency ? prepared : nullptr);
        steadyFrequency = freqs[0];
        steadyKept = true;
      }
      float held;
      steadyHeld = frequency.heldValue(held) && held == steadyFrequency;
      if constexpr (kAdding) wave->addSteady(steady, phase, out + begin, frames);
      else wave->renderSteady(steady, phase, out + begin, frames);
    } else if (!kAdding) {
      wave->renderAutomated(phase, freqs, out + begin, frames);
    } else {
      float samples[kRenderQuantumFrames];
      wave->renderAutomated(phase, freqs, samples, frames);
      for (std::size_t k = 0; k < frames; ++k) out[begin + k] = out[begin + k] + samples[k];
    }
    return true;
  }

  // What every quantum reads comes first, next to the source's timing at the end of RenderNode and
  // before the front of the frequency's timeline: a held pitch touches few cache lines.
  bool steadyKept = false;  // until the wave changes
  bool steadyHeld = false;  // kept, and the frequency holds at steadyFrequency until an event comes
  bool playing = false;
  float steadyFrequency = 0;
  Frame nextFrame = 0;  // the frame after the last one rendered
  double phase = 0;  // in cycles
  PeriodicWave::SteadySetup steady;  // the read at steadyFrequency, while steadyKept
  std::shared_ptr<const PeriodicWave> wave;
  AutomationTimeline frequency;
  const float* prepared = nullptr;  // the wave's table for preparedFrequency, made on the control side
  float preparedFrequency = 0;
};

}  // namespace render

namespace {
render::OscillatorRender* makeRender(const OscillatorOptions& o, float sampleRate) {
  if (!std::isfinite(o.frequency)) throw TypeError("OscillatorNode: frequency must be a finite number");
  if (o.type == OscillatorType::Custom && !o.periodicWave)
    throw InvalidStateError("OscillatorNode: type \"custom\" needs a periodic wave");
  auto* node = new render::OscillatorRender(o.periodicWave ? o.periodicWave : builtInWave(o.type, sampleRate), o.frequency);
  // Most oscillators keep the frequency they are made with: prepare the one table they will read.
  node->prepared = node->wave->preparedTable(o.frequency);
  node->preparedFrequency = o.frequency;
  return node;
}
}  // namespace

OscillatorNode::OscillatorNode(BaseAudioContext& context, const OscillatorOptions& options)
    : OscillatorNode(context, makeRender(options, context.sampleRate()), options) {}

OscillatorNode::OscillatorNode(BaseAudioContext& context, render::OscillatorRender* renderNode,
                               const OscillatorOptions& options)
    : AudioScheduledSourceNode(context, renderNode, 0, 1),
      render_(renderNode),
      sampleRate_(context.sampleRate()),
      type_(options.periodicWave ? OscillatorType::Custom : options.type),
      frequency_(sharedEngine(), &renderNode->frequency, "OscillatorNode.frequency", 440, options.frequency) {}

void OscillatorNode::sendWave(std::shared_ptr<const PeriodicWave> wave) {
  auto* handoff = new WaveHandoff;
  handoff->wave = std::move(wave);
  render::OscillatorRender* node = render_;
  engine().submit([node, handoff](render::Graph& g) {
    std::swap(node->wave, handoff->wave);
    node->prepared = nullptr;
    node->steadyKept = false;
    node->steadyHeld = false;
    g.retireLater(handoff);
  });
}

void OscillatorNode::setType(OscillatorType type) {
  if (type == OscillatorType::Custom)
    throw InvalidStateError("OscillatorNode.type: \"custom\" is set by setPeriodicWave(), not directly");
  type_ = type;
  sendWave(builtInWave(type, sampleRate_));
}

void OscillatorNode::setPeriodicWave(std::shared_ptr<const PeriodicWave> wave) {
  if (!wave) throw TypeError("OscillatorNode.setPeriodicWave: no wave given");
  type_ = OscillatorType::Custom;
  sendWave(std::move(wave));
}

}  // namespace kelvane::audio
