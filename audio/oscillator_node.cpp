#include "audio/oscillator_node.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "audio/base_audio_context.h"
#include "audio/engine.h"
#include "audio/periodic_wave.h"
#include "audio/render_graph.h"

namespace kelvane::audio {

OscillatorType oscillatorTypeFromString(std::string_view name) {
  if (name == "sine") return OscillatorType::Sine;
  if (name == "square") return OscillatorType::Square;
  if (name == "custom")
    throw InvalidStateError("OscillatorNode.type: \"custom\" is set by setPeriodicWave(), not directly");
  throw TypeError("OscillatorNode.type: unsupported oscillator type \"" + std::string(name) + "\" (sine or square)");
}

namespace {
// Carries a wave to the render side; comes back as garbage holding the wave it replaced.
struct WaveHandoff final : render::Garbage {
  std::shared_ptr<const PeriodicWave> wave;
};

// The built-in waves are immutable and the same for every oscillator at a rate: made once per
// process and shared (making one costs far more than rendering a short note with it).
std::shared_ptr<const PeriodicWave> builtInWave(OscillatorType type, float sampleRate) {
  static std::mutex mutex;
  static std::map<std::pair<OscillatorType, float>, std::shared_ptr<const PeriodicWave>> waves;
  std::lock_guard lock(mutex);
  auto& wave = waves[{type, sampleRate}];
  if (!wave)
    wave = type == OscillatorType::Square ? PeriodicWave::createSquare(sampleRate) : PeriodicWave::createSine(sampleRate);
  return wave;
}
}  // namespace

namespace render {

// phase − floor(phase) for a phase that moved less than a cycle out of [0, 1) (the frequency is
// clamped to Nyquist, so a step is at most half a cycle), without a call to floor per sample.
inline double wrapPhase(double phase) {
  if (phase >= 1) return phase - 1;
  if (phase < 0) return phase + 1;
  return phase;
}

class OscillatorRender final : public RenderNode {
 public:
  OscillatorRender(std::shared_ptr<const PeriodicWave> w, float f)
      : RenderNode(true), wave(std::move(w)), frequency(f) {}

  bool process(const Quantum& q, const float* /*input*/, float* output) override {
    const Frame first = q.firstFrame;
    const Frame end = first + static_cast<Frame>(kRenderQuantumFrames);
    if (stopFrame_ <= first || startFrame_ >= end) return false;
    const auto begin = static_cast<std::size_t>(std::max(first, startFrame_) - first);
    const auto stopAt = static_cast<std::size_t>(std::min(end, stopFrame_) - first);

    float freqs[kRenderQuantumFrames];
    const bool constant = frequency.render(first + static_cast<Frame>(begin), stopAt - begin, q.sampleRate, freqs);
    const double nyquist = q.sampleRate / 2;
    auto clampFrequency = [nyquist](float f) { return static_cast<float>(std::clamp<double>(f, -nyquist, nyquist)); };

    std::fill(output, output + begin, 0.0f);
    std::fill(output + stopAt, output + kRenderQuantumFrames, 0.0f);
    if (!playing) {
      // The first frame lies up to one frame after the exact start time: begin the cycle there.
      playing = true;
      const double lead = q.timeOf(startFrame_) - startTime_;
      phase = clampFrequency(freqs[0]) * lead;
      phase -= std::floor(phase);
    }
    if (constant) {
      const float f = clampFrequency(freqs[0]);
      const PeriodicWave::Tables tables = wave->tablesFor(std::abs(f));
      const double step = f / q.sampleRate;
      for (std::size_t i = begin; i < stopAt; ++i) {
        output[i] = wave->sampleAt(tables, phase);
        phase = wrapPhase(phase + step);
      }
    } else {
      float lastF = std::nanf("");
      PeriodicWave::Tables tables{};
      for (std::size_t i = begin; i < stopAt; ++i) {
        const float f = clampFrequency(freqs[i - begin]);
        if (f != lastF) {
          tables = wave->tablesFor(std::abs(f));
          lastF = f;
        }
        output[i] = wave->sampleAt(tables, phase);
        phase = wrapPhase(phase + f / q.sampleRate);
      }
    }
    return true;
  }

  std::shared_ptr<const PeriodicWave> wave;
  AutomationTimeline frequency;
  double phase = 0;  // in cycles
  bool playing = false;
};

}  // namespace render

namespace {
render::OscillatorRender* makeRender(const OscillatorOptions& o, float sampleRate) {
  if (!std::isfinite(o.frequency)) throw TypeError("OscillatorNode: frequency must be a finite number");
  if (o.type == OscillatorType::Custom && !o.periodicWave)
    throw InvalidStateError("OscillatorNode: type \"custom\" needs a periodic wave");
  return new render::OscillatorRender(o.periodicWave ? o.periodicWave : builtInWave(o.type, sampleRate), o.frequency);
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
