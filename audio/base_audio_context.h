#pragma once
// What live and offline contexts share (W3C Web Audio BaseAudioContext): the clock, the
// destination, the node factories, and per-context caches that live and die with the context.
#include <any>
#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <typeindex>

#include "audio/audio_buffer.h"
#include "audio/audio_buffer_source_node.h"
#include "audio/audio_destination_node.h"
#include "audio/biquad_filter_node.h"
#include "audio/dynamics_compressor_node.h"
#include "audio/gain_node.h"
#include "audio/oscillator_node.h"
#include "audio/periodic_wave.h"

namespace kelvane::audio {

namespace detail {
class Engine;
}

class BaseAudioContext : public std::enable_shared_from_this<BaseAudioContext> {
 public:
  virtual ~BaseAudioContext();
  BaseAudioContext(const BaseAudioContext&) = delete;
  BaseAudioContext& operator=(const BaseAudioContext&) = delete;

  float sampleRate() const { return sampleRate_; }
  // Seconds of audio rendered so far.
  double currentTime() const;
  const std::shared_ptr<AudioDestinationNode>& destination() const { return destination_; }

  std::shared_ptr<GainNode> createGain(const GainOptions& options = {});
  std::shared_ptr<BiquadFilterNode> createBiquadFilter(const BiquadFilterOptions& options = {});
  std::shared_ptr<OscillatorNode> createOscillator(const OscillatorOptions& options = {});
  std::shared_ptr<AudioBufferSourceNode> createBufferSource(const AudioBufferSourceOptions& options = {});
  std::shared_ptr<DynamicsCompressorNode> createDynamicsCompressor(const DynamicsCompressorOptions& options = {});
  std::shared_ptr<AudioBuffer> createBuffer(unsigned numberOfChannels, std::size_t length, float sampleRate);
  // real[k] and imag[k] are the cosine and sine terms of partial k (k = 0 is ignored); at least two each.
  std::shared_ptr<const PeriodicWave> createPeriodicWave(std::span<const float> real, std::span<const float> imag,
                                                         bool disableNormalization = false);

  // A value of type T kept with this context, made on first use; it goes when the context goes.
  template <class T>
  T& cache() {
    std::any& slot = caches_[std::type_index(typeid(T))];
    if (!slot.has_value()) slot = std::make_shared<T>();
    return *std::any_cast<std::shared_ptr<T>&>(slot);
  }

  // How many nodes the render side holds, and how many of them it processes: for tests and benchmarks.
  std::size_t renderNodeCount() const;
  std::size_t awakeNodeCount() const;

  const std::shared_ptr<detail::Engine>& engine() const { return engine_; }

 protected:
  BaseAudioContext(float sampleRate, bool realtime);
  // Makes the destination node; called by the factories once the context is owned by a shared_ptr.
  void makeDestination();

 private:
  float sampleRate_;
  render::RenderNode* destinationRender_;
  std::shared_ptr<detail::Engine> engine_;
  std::shared_ptr<AudioDestinationNode> destination_;
  std::map<std::type_index, std::any> caches_;
};

// Checks a context's sample rate: 3000 to 768000 Hz, as the standard allows.
void checkContextSampleRate(const char* who, float sampleRate);

}  // namespace kelvane::audio
