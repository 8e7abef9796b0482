/*
 * Holds the engine and the destination of a context, and makes the nodes, buffers and waves used
 * with it. Setup has two steps: the constructor gives the engine the destination's render half,
 * then makeDestination() wraps that same half in a control-side node once a shared_ptr owns the
 * context. The node factories pass the context on to each node, which keeps the engine alive by
 * shared ownership but refers to the context weakly.
 */
#include "audio/webaudio/base_audio_context.h"

#include <string>

#include "audio/dsp/dsp_kernels.h"
#include "audio/dsp/sample_rates.h"
#include "audio/render/engine.h"
#include "audio/webaudio/errors.h"

namespace kelvane::audio {

// The constructor below does not check the rate itself, so callers run this first; `who` puts
// their name in the message.
void checkContextSampleRate(const char* who, float sampleRate) {
  if (!isSupportedSampleRate(sampleRate))
    throw NotSupportedError(std::string(who) + ": the sample rate must be 3000 to 768000 Hz (got " +
                            std::to_string(sampleRate) + ")");
}

BaseAudioContext::BaseAudioContext(float sampleRate, ContextKind kind)
    : sampleRate_(sampleRate),
      destinationRender_(render::makeDestinationRender()),
      engine_(std::make_shared<detail::Engine>(sampleRate, destinationRender_, kind)) {
  activeKernels();  // the kernels' path is chosen here, not at the render thread's first use
}

BaseAudioContext::~BaseAudioContext() = default;

void BaseAudioContext::makeDestination() {
  // Must run after the context is owned by a shared_ptr; otherwise the destination's context()
  // would stay empty.
  destination_ = std::make_shared<AudioDestinationNode>(*this, destinationRender_);
}

double BaseAudioContext::currentTime() const { return engine_->currentTime(); }
std::size_t BaseAudioContext::renderNodeCount() const { return engine_->renderNodeCount(); }
std::size_t BaseAudioContext::awakeNodeCount() const { return engine_->awakeNodeCount(); }

std::shared_ptr<GainNode> BaseAudioContext::createGain(const GainOptions& options) {
  return std::make_shared<GainNode>(*this, options);
}

std::shared_ptr<BiquadFilterNode> BaseAudioContext::createBiquadFilter(const BiquadFilterOptions& options) {
  return std::make_shared<BiquadFilterNode>(*this, options);
}

std::shared_ptr<OscillatorNode> BaseAudioContext::createOscillator(const OscillatorOptions& options) {
  return std::make_shared<OscillatorNode>(*this, options);
}

std::shared_ptr<AudioBufferSourceNode> BaseAudioContext::createBufferSource(const AudioBufferSourceOptions& options) {
  return std::make_shared<AudioBufferSourceNode>(*this, options);
}

std::shared_ptr<DynamicsCompressorNode> BaseAudioContext::createDynamicsCompressor(
    const DynamicsCompressorOptions& options) {
  return std::make_shared<DynamicsCompressorNode>(*this, options);
}

std::shared_ptr<AudioBuffer> BaseAudioContext::createBuffer(unsigned numberOfChannels, std::size_t length,
                                                            float sampleRate) {
  // The buffer takes its own rate and nothing from this context, so the two rates may differ.
  return std::make_shared<AudioBuffer>(numberOfChannels, length, sampleRate);
}

std::shared_ptr<const PeriodicWave> BaseAudioContext::createPeriodicWave(std::span<const float> real,
                                                                         std::span<const float> imag,
                                                                         bool disableNormalization) {
  // Faults become exceptions here, before a wave is made: 3 real and 2 imaginary terms end in an
  // IndexSizeError, a NaN in a TypeError.
  switch (waveCoefficientsFault(real, imag)) {
    case WaveCoefficientsFault::None: break;
    case WaveCoefficientsFault::LengthsDiffer:
      throw IndexSizeError("createPeriodicWave: real and imag must have the same length");
    case WaveCoefficientsFault::TooFew:
      throw IndexSizeError("createPeriodicWave: real and imag need at least two terms each");
    case WaveCoefficientsFault::NotFinite:
      throw TypeError("createPeriodicWave: every coefficient must be a finite number");
  }
  // The wave is made for this context's sample rate.
  return PeriodicWave::create(sampleRate_, real, imag, disableNormalization);
}

}  // namespace kelvane::audio
