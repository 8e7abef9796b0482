/*
 * Builds the parts that every kind of context shares and makes nodes bound to it. The constructor
 * creates the destination's render node and hands it to the engine; makeDestination later wraps
 * the same render node in the public destination node. The clock and node counts are read straight
 * from the engine, and the create functions pass the context to each new node without keeping the
 * node here.
 */
#include "audio/base_audio_context.h"

#include <cmath>
#include <string>

#include "audio/engine.h"
#include "audio/errors.h"

namespace kelvane::audio {

void checkContextSampleRate(const char* who, float sampleRate) {
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too. Both
  // bounds are allowed.
  if (!(sampleRate >= 3000 && sampleRate <= 768000))
    throw NotSupportedError(std::string(who) + ": the sample rate must be 3000 to 768000 Hz (got " +
                            std::to_string(sampleRate) + ")");
}

// The initialisers rely on the members' declaration order: the engine takes destinationRender_, so
// that has to be declared, and so made, before engine_.
BaseAudioContext::BaseAudioContext(float sampleRate, bool realtime)
    : sampleRate_(sampleRate),
      destinationRender_(render::makeDestinationRender()),
      engine_(std::make_shared<detail::Engine>(sampleRate, destinationRender_, realtime)) {}

BaseAudioContext::~BaseAudioContext() = default;

// Until this has run, destination() returns a null pointer.
void BaseAudioContext::makeDestination() {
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
  // The buffer gets the caller's sample rate, which may differ from the context's.
  return std::make_shared<AudioBuffer>(numberOfChannels, length, sampleRate);
}

std::shared_ptr<const PeriodicWave> BaseAudioContext::createPeriodicWave(std::span<const float> real,
                                                                         std::span<const float> imag,
                                                                         bool disableNormalization) {
  // Has to come first, as the loop below indexes imag by real's size.
  if (real.size() != imag.size())
    throw IndexSizeError("createPeriodicWave: real and imag must have the same length");
  // Term 0 is ignored, so a single term would leave no partial to play.
  if (real.size() < 2) throw IndexSizeError("createPeriodicWave: real and imag need at least two terms each");
  for (std::size_t k = 0; k < real.size(); ++k)
    if (!std::isfinite(real[k]) || !std::isfinite(imag[k]))
      throw TypeError("createPeriodicWave: every coefficient must be a finite number");
  // The wave is made for this context's sample rate, not one chosen by the caller.
  return PeriodicWave::create(sampleRate_, real, imag, disableNormalization);
}

}  // namespace kelvane::audio
